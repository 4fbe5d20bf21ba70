// Keeps the component library non-empty while its subsystems are linked in
// from object files.
namespace wodex {
const char* WodexComponentLibrary() { return "wodex_vcl"; }
}  // namespace wodex
