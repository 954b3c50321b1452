// Keeps the program library non-empty until the command code lands.
namespace brintdb {
const char* program_version() { return BRINTDB_VERSION; }
}  // namespace brintdb
