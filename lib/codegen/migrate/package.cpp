#include <codegen/migrate/package.hpp>

namespace brintdb::codegen {

std::string_view package_dependencies() {
    return "[dependencies]\n"
           "brintdb-storage = \"0.3\"\n"
           "brintdb-types = \"0.3\"\n"
           "brintdb-changefeed = \"0.2\"\n"
           "brintdb-wal = \"0.2\"\n"
           "brintdb-compaction = \"0.1\"\n"
           "brintdb-txn = \"0.1\"\n"
           "brintdb-coordinator = \"0.2\"\n"
           "serde = { version = \"1\", features = [\"derive\"] }\n"
           // The cores read JSON columns, recovered log records and escape
           // replies through serde_json; without this feature a float can
           // come back one unit in the last place off.
           "serde_json = { version = \"1\", features = [\"float_roundtrip\"] }\n"
           "uuid = { version = \"1\", features = [\"v4\", \"serde\"] }\n"
           "rust_decimal = { version = \"1\", features = [\"serde-with-str\"] }\n"
           "utoipa = { version = \"5\", features = [\"uuid\"] }\n"
           "regex = \"1\"\n";
}

}  // namespace brintdb::codegen
