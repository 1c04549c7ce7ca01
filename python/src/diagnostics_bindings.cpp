// Decoding, listing and converting programs.
#include "binding.hpp"

namespace vexil_python {

using namespace vexil_exchange;

namespace {

// Exposes the decoding of programs to Python as objects, as listing text and as raw words or
// bytes. The decode and listing functions share one path: words_of normalises the input,
// diagnose_plan_program decodes it, and unwrap turns a failure into an exception. The text
// properties of an instruction are worked out from the C++ object at each access. The operands
// dict is also new each time, so changing it leaves the instruction alone.
py::dict operands_of(const InstructionSyntax& syntax) {
  py::dict operands;
  for (const auto& operand : syntax.operands) operands[py::str(std::string(operand.name))] = operand.value;
  return operands;
}

}  // namespace

void bind_diagnostics(py::module_& m) {
  py::class_<DecodedPlanInstruction> instruction(m, "DecodedInstruction",
                                                 "One instruction of a decoded program.");
  instruction.def_readonly("word_offset", &DecodedPlanInstruction::word_offset)
      .def_readonly("address", &DecodedPlanInstruction::address)
      .def_readonly("start_cycle", &DecodedPlanInstruction::start_cycle)
      .def_readonly("end_cycle", &DecodedPlanInstruction::end_cycle)
      .def_property_readonly("mnemonic",
                             [](const DecodedPlanInstruction& i) { return std::string(instruction_syntax(i).mnemonic); })
      .def_property_readonly("operands", [](const DecodedPlanInstruction& i) { return operands_of(instruction_syntax(i)); })
      .def_property_readonly("syntax",
                             [](const DecodedPlanInstruction& i) {
                               const auto syntax = instruction_syntax(i);
                               const auto operands = operand_text(syntax);
                               // The space comes only with operands, so a bare mnemonic has no
                               // trailing blank.
                               return std::string(syntax.mnemonic) + (operands.empty() ? "" : " " + operands);
                             })
      .def_property_readonly("operation", [](const DecodedPlanInstruction& i) { return to_string(i.operation); });
  // These names shape the repr only; equality goes through the C++ operator==, whatever is listed.
  // Each name must be an attribute bound above, since the repr looks it up when it runs.
  record(instruction, {"word_offset", "address", "start_cycle", "end_cycle", "syntax"});

  py::class_<PlanProgramDiagnostic> program_class(m, "DecodedProgram",
                                            "A decoded program: its instructions, length in cycles and words.");
  program_class.def_readonly("instructions", &PlanProgramDiagnostic::instructions)
      .def_readonly("event_cycles", &PlanProgramDiagnostic::event_cycles)
      .def_readonly("row_words", &PlanProgramDiagnostic::row_words);
  record(program_class, {"instructions", "event_cycles", "row_words"});

  m.def("decode",
        [](const py::object& words, std::optional<U32> base_address) {
          const auto program = words_of(words);
          std::optional<std::uint32_t> base;
          // Without a base address the optional stays empty, which is a different request from a
          // base of 0.
          if (base_address) base = base_address->value;
          return unwrap(diagnose_plan_program(program, base));
        },
        py::arg("words"), py::arg("base_address") = py::none(),
        "Decodes a program or plan row (list of words or bytes) whose first word sits at base_address.");
  m.def("listing",
        [](const py::object& words, std::optional<U32> base_address, const Topology* topology) {
          // The argument arrives as a plain object so that words_of, not pybind11, chooses between
          // bytes and a list.
          const auto program = words_of(words);
          std::optional<std::uint32_t> base;
          if (base_address) base = base_address->value;
          const auto decoded = unwrap(diagnose_plan_program(program, base));
          // A Python None arrives as a null pointer, so the topology is dereferenced only past
          // this test.
          if (topology == nullptr) return print_listing(decoded, program);
          return print_listing(decoded, program, listing_context(*topology));
        },
        py::arg("words"), py::arg("base_address") = py::none(), py::kw_only(), py::arg("topology") = nullptr,
        "The disassembly listing of a program or plan row, one instruction per line; with a topology, each "
        "source selection names its logical tile.");
  // Because words_of reads the input, bytes are accepted as well and come back unchanged if their
  // length is a multiple of 4. The list [513] gives 01 02 00 00.
  m.def("words_to_bytes", [](const py::object& words) { return bytes_of(words_of(words)); }, py::arg("words"),
        "32-bit words as little-endian bytes.");
  m.def("words_from_bytes", [](const py::object& data) { return words_of(data); }, py::arg("data"),
        "Little-endian bytes as 32-bit words.");
}

}  // namespace vexil_python
