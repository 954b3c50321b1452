/*
 * Pins down the text form of a migration record and the values derived from it: checksum, date and
 * time, id, file name, and the separate state file. Most tests start from sample(), write it with
 * to_pretty_json() or to_compact_json(), and read it back with read_migration(). Reading and
 * verifying are separate steps: a record can be read successfully and checksum_status() then gives
 * its verdict. The checksum is stored in the record and does not follow later edits, so a test
 * that changes a member must call canonical_checksum() again if it wants a match.
 */
#include <migrations/migration.hpp>

#include <gtest/gtest.h>

namespace brintdb::migrations {
namespace {

using C = SchemaChange;

// A fixed record, so expected texts can be spelled out. The quarter second makes the fraction
// visible in the output, and the checksum is set last because it covers the members assigned
// before it.
Migration sample() {
    Migration m;
    m.id = "20260115102030";
    m.description = "Add user email";
    m.created_at = utc_date_time(2026, 1, 15, 10, 20, 30, 250'000'000);
    // The last two arguments are the default value and the answer. An absent default is written as
    // null, while an absent answer is left out of the text altogether.
    m.changes = {C::AddField{"User", "email", SimpleType::String{}, true, std::nullopt, std::nullopt},
                 C::AddCompositeIndex{"User", {"email", "name"}}};
    m.from_version = 1;
    m.to_version = 2;
    m.record_version = 1;
    m.checksum = canonical_checksum(m);
    return m;
}

TEST(MigrationFileTest, PrettyFormIsTheMigrationFile) {
    Migration m = sample();
    // A fixed value keeps the literal below independent of the hash computation.
    m.checksum = "fnv1a64:0000000000000000";
    // Member order, two-space indent and the missing final newline are all part of the comparison.
    EXPECT_EQ(to_pretty_json(m), R"({
  "id": "20260115102030",
  "description": "Add user email",
  "created_at": "2026-01-15T10:20:30.250Z",
  "changes": [
    {
      "AddField": {
        "model_name": "User",
        "field_name": "email",
        "field_type": "string",
        "nullable": true,
        "default_value": null
      }
    },
    {
      "AddCompositeIndex": {
        "model_name": "User",
        "fields": [
          "email",
          "name"
        ]
      }
    }
  ],
  "checksum": "fnv1a64:0000000000000000",
  "from_version": 1,
  "to_version": 2,
  "record_version": 1
})");
    // Twenty-two characters cover the opening brace, the key with its colon, and the quoted
    // 14-digit id: 1 + 5 + 16.
    EXPECT_EQ(to_compact_json(m).substr(0, 22), R"({"id":"20260115102030")");
}

TEST(MigrationFileTest, RoundTripKeepsEveryMemberAndVerifies) {
    Migration m = sample();
    auto read = read_migration(to_pretty_json(m));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, m);
    EXPECT_EQ(read->checksum_status(), ChecksumStatus{ChecksumStatus::Match{}});
}

TEST(MigrationFileTest, LegacyRecordWithoutRecordVersionStaysWithoutIt) {
    auto read = read_migration(R"({"id":"1","description":"d","created_at":"2026-01-15T10:20:30Z","changes":[],"checksum":""})");
    ASSERT_TRUE(read) << read.error();
    // Zero stands for "not present" here: record_version is written only when it is nonzero, so an
    // old record does not gain a member by being rewritten. The two schema versions also default
    // to 0 but are written out.
    EXPECT_EQ(read->record_version, 0u);
    EXPECT_EQ(read->from_version, 0u);
    EXPECT_EQ(read->to_version, 0u);
    EXPECT_EQ(to_compact_json(*read),
              R"({"id":"1","description":"d","created_at":"2026-01-15T10:20:30Z","changes":[],"checksum":"","from_version":0,"to_version":0})");
    EXPECT_EQ(to_pretty_json(*read).find("record_version"), std::string::npos);
    EXPECT_NE(to_pretty_json(*read).find("\"changes\": [],"), std::string::npos);
}

TEST(MigrationFileTest, MissingChecksumReadsAsEmptyAndLoadsWithoutACheck) {
    auto read = read_migration(R"({"id":"1","description":"d","created_at":"2026-01-15T10:20:30Z","changes":[]})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->checksum, "");
    // An empty checksum has no algorithm name, hence Malformed. The loader accepts such a record
    // without a check, which is how a deliberate edit is let in.
    EXPECT_EQ(read->checksum_status(), ChecksumStatus{ChecksumStatus::Malformed{}});
}

TEST(MigrationFileTest, ExtraMembersAndOffsetsDoNotChangeTheVerdict) {
    Migration m = sample();
    std::string text = to_pretty_json(m);
    // An unknown member, and the same instant written with an offset.
    std::string edited = text;
    // A replaced length of 0 makes this an insertion in front of the id.
    edited.replace(edited.find("\"id\""), 0, "\"author\": {\"name\": [\"x\"]},\n  ");
    // 11:20:30.25 at +01:00 is 10:20:30.250 UTC. The verdict stays Match because the checksum is
    // computed from the values read, not from the text of the file; writing the record again gives
    // the UTC form.
    edited.replace(edited.find("10:20:30.250Z"), 13, "11:20:30.25+01:00");
    auto read = read_migration(edited);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->created_at, m.created_at);
    EXPECT_EQ(read->checksum_status(), ChecksumStatus{ChecksumStatus::Match{}});
    EXPECT_NE(to_pretty_json(*read).find("\"created_at\": \"2026-01-15T10:20:30.250Z\""), std::string::npos);
}

TEST(MigrationFileTest, ReadErrors) {
    // Left without its closing brace so each case can append members or close it. It is 90
    // characters long, which fixes the columns below: the value after ,"from_version": starts at
    // column 107, so -1 ends at 108 and 4294967296 at 116.
    const std::string head = R"({"id":"1","description":"d","created_at":"2026-01-15T10:20:30Z","changes":[],"checksum":"")";
    struct Case {
        std::string json;
        std::string message;
    };
    // A rejected value is reported at its last character, closing quote included, and a missing
    // member at the closing brace. 4294967296 is one more than a u32 can hold. In the date cases a
    // space passes as separator and the text then ends too soon, whereas an X in the same place is
    // an invalid character.
    const std::vector<Case> cases = {
        {head + R"(,"from_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 108"},
        {head + R"(,"from_version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 109"},
        {head + R"(,"from_version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 116"},
        {head + R"(,"from_version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 109"},
        {R"({"id":"1","id":"2"})", "duplicate field `id` at line 1 column 14"},
        {"{\"id\":\"1\",\n\"description\":\"d\"\n}", "missing field `created_at` at line 3 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct Migration at line 1 column 3"},
        {R"(["1","d"])", "invalid length 2, expected struct Migration with 8 elements at line 1 column 9"},
        {head + "}\n{}", "trailing characters at line 2 column 1"},
        {head + "} x", "trailing characters at line 1 column 93"},
        {R"({"id":"1","description":"d","created_at":5})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 42"},
        {R"({"id":"1","description":"d","created_at":"2026-01-15 10:20"})", "premature end of input at line 1 column 59"},
        {R"({"id":"1","description":"d","created_at":"2026-13-15T10:20:30Z"})", "input is out of range at line 1 column 63"},
        {R"({"id":"1","description":"d","created_at":"2026-01-15T10:20:30Zx"})", "trailing input at line 1 column 64"},
        {R"({"id":"1","description":"d","created_at":"2026-01-15X10:20:30Z"})",
         "input contains invalid characters at line 1 column 63"},
        {"\xff", "stream did not contain valid UTF-8 at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto read = read_migration(c.json);
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.message) << c.json;
    }
}

TEST(MigrationFileTest, ArrayFormAndBoundaries) {
    // Seven of the eight members, in written order. The missing last one reads as 0, and
    // 4294967295 is the largest version that fits.
    auto read = read_migration(R"(["1","d","2026-01-15T10:20:30Z",[],"",1,4294967295])");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->to_version, 4294967295u);
    EXPECT_EQ(read->record_version, 0u);
    // A ninth element is one too many. Whitespace after the record, by contrast, is no error.
    EXPECT_FALSE(read_migration(R"(["1","d","2026-01-15T10:20:30Z",[],"",1,2,3,4])"));
    EXPECT_TRUE(read_migration(to_pretty_json(sample()) + "\n\n  \n"));
}

TEST(MigrationFileTest, DateTimeForms) {
    struct Case {
        UtcDateTime time;
        std::string text;
    };
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that hold the value: 120 ms gives .120
    // and 123 µs gives .000123. The 1969 case lies half a second before the epoch, where rounding
    // towards zero would pick the wrong second.
    const std::vector<Case> cases = {
        {utc_date_time(2026, 1, 15, 10, 20, 30), "2026-01-15T10:20:30Z"},
        {utc_date_time(2026, 1, 15, 10, 20, 30, 120'000'000), "2026-01-15T10:20:30.120Z"},
        {utc_date_time(2026, 1, 15, 10, 20, 30, 123'000), "2026-01-15T10:20:30.000123Z"},
        {utc_date_time(2026, 1, 15, 10, 20, 30, 1), "2026-01-15T10:20:30.000000001Z"},
        {utc_date_time(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500Z"},
        {utc_date_time(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.time), c.text);
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.time) << c.text;
    }
    // The offset is subtracted to reach UTC: 11:20 at +01:00 becomes 10:20, and 00:30 at -01:00
    // becomes 01:30.
    EXPECT_EQ(*parse_rfc3339("2026-01-15T11:20:30+01:00"), utc_date_time(2026, 1, 15, 10, 20, 30));
    EXPECT_EQ(*parse_rfc3339("2026-01-01T00:30:00-01:00"), utc_date_time(2026, 1, 1, 1, 30, 0));
    // Lower-case t and z are accepted, and the tenth fraction digit is beyond nanosecond
    // precision.
    EXPECT_EQ(*parse_rfc3339("2026-01-15t10:20:30.1234567891z"), utc_date_time(2026, 1, 15, 10, 20, 30, 123456789));
    // 2023 is no leap year, so the day does not exist. The offset in the next check needs its
    // colon.
    EXPECT_EQ(parse_rfc3339("2023-02-29T00:00:00Z").error(), "input is out of range");
    EXPECT_EQ(parse_rfc3339("2026-01-15T10:20:30+0100").error(), "input contains invalid characters");
    EXPECT_EQ(parse_rfc3339("2026-01-15T10:20:30").error(), "premature end of input");
    EXPECT_EQ(format_report_time(utc_date_time(2026, 1, 2, 3, 4, 5)), "2026-01-02 03:04:05");
}

TEST(MigrationFileTest, TextEscapes) {
    Migration m = sample();
    m.description = "line\nbreak \"q\" \\ tab\t/ caf\u00e9 \x01 \x7f";
    std::string text = to_pretty_json(m);
    EXPECT_NE(text.find(R"("description": "line\nbreak \"q\" \\ tab\t/ café \u0001 )" "\x7f" R"(",)"),
              std::string::npos)
        << text;
    auto read = read_migration(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->description, m.description);
}

TEST(ChecksumTest, VectorsAndVerdicts) {
    // FNV-1a of no bytes is its starting value, so this checks the constant and the hex formatting
    // before any byte is mixed in.
    EXPECT_EQ(checksum::compute(""), "fnv1a64:cbf29ce484222325");
    EXPECT_EQ(checksum::compute("abc"), "fnv1a64:e71fa2190541574b");

    Migration m = Migration::with_id("20260115102030", "Add user email", sample().changes, 1, 2);
    EXPECT_EQ(m.record_version, 1u);
    // Eight characters of "fnv1a64:" and sixteen hex digits.
    EXPECT_EQ(m.checksum.size(), 24u);
    EXPECT_EQ(m.checksum_status(), ChecksumStatus{ChecksumStatus::Match{}});

    // Applies one edit to a fresh copy and does not recompute the checksum, so edits cannot add up
    // from one check to the next.
    auto with = [&](auto edit) {
        Migration copy = m;
        edit(copy);
        return copy.checksum_status();
    };
    const ChecksumStatus mismatch{ChecksumStatus::Mismatch{}};
    EXPECT_EQ(with([](Migration& c) { c.description += "!"; }), mismatch);
    EXPECT_EQ(with([](Migration& c) { c.to_version = 3; }), mismatch);
    // The first change is an AddField without an answer; giving it one must show, so answers are
    // part of what the checksum covers.
    EXPECT_EQ(with([](Migration& c) { c.changes[0].set_answer({Answer::Constant{"1"}}); }), mismatch);
    EXPECT_EQ(with([](Migration& c) {
                  for (auto& ch : c.checksum) ch = static_cast<char>(std::toupper(ch));
                  // Restores the seven-character algorithm name, leaving the case of the hex
                  // digits as the difference. The verdict is then Mismatch and not Unknown.
                  c.checksum.replace(0, 7, "fnv1a64");
              }),
              mismatch);
    EXPECT_EQ(with([](Migration& c) { c.checksum.pop_back(); }), mismatch);
    // The algorithm name decides the kind of verdict. With fnv1a64 before the colon, even a
    // missing digest is a Mismatch; with no colon the value is Malformed; with another name,
    // including an empty one, it is Unknown and carries that name.
    EXPECT_EQ(with([](Migration& c) { c.checksum = "fnv1a64:"; }), mismatch);
    EXPECT_EQ(with([](Migration& c) { c.checksum = ""; }), ChecksumStatus{ChecksumStatus::Malformed{}});
    EXPECT_EQ(with([](Migration& c) { c.checksum = "abc"; }), ChecksumStatus{ChecksumStatus::Malformed{}});
    EXPECT_EQ(with([](Migration& c) { c.checksum = ":abc"; }), ChecksumStatus{ChecksumStatus::Unknown{""}});
    EXPECT_EQ(with([](Migration& c) { c.checksum = "sha256:00"; }), ChecksumStatus{ChecksumStatus::Unknown{"sha256"}});
}

TEST(ChecksumTest, LayoutChangeAnswersAreCovered) {
    using C = SchemaChange;
    // A record written before layout changes had an answer slot verifies unchanged.
    Migration old = Migration::with_id("20260115102030", "Drop a variant",
                                       {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"A"},
                                                              std::nullopt}},
                                       1, 2);
    // An absent answer leaves no trace in the text, not even a null, which is why older checksums
    // of this kind of change still hold.
    EXPECT_EQ(to_compact_json(old).find("answer"), std::string::npos);
    auto reread = read_migration(to_pretty_json(old));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->checksum_status(), ChecksumStatus{ChecksumStatus::Match{}});

    Migration answered = old;
    answered.changes[0].set_answer({Answer::Escape{EscapeLanguage::TypeScript, "transform.ts", "fnv1a64:00"}});
    // The answer was added after the checksum was set, so without this line the record would
    // reread as a mismatch.
    answered.checksum = canonical_checksum(answered);
    reread = read_migration(to_pretty_json(answered));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, answered);
    EXPECT_EQ(reread->checksum_status(), ChecksumStatus{ChecksumStatus::Match{}});
    // Editing the stored answer is a mismatch.
    reread->changes[0].set_answer({Answer::Escape{EscapeLanguage::TypeScript, "transform.ts", "fnv1a64:01"}});
    EXPECT_EQ(reread->checksum_status(), ChecksumStatus{ChecksumStatus::Mismatch{}});
}

TEST(MigrationIdTest, IdsAndFileNames) {
    // Year to second make up the 14 digits; the 999 nanoseconds are dropped, so two ids from the
    // same second are equal.
    EXPECT_EQ(Migration::id_at(utc_date_time(2026, 1, 15, 10, 20, 30, 999)), "20260115102030");
    // This id comes from the clock, so just its length and digits can be checked.
    std::string id = Migration::next_id();
    EXPECT_EQ(id.size(), 14u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);

    // Letters are lowered, beyond ASCII too, spaces become underscores, and other punctuation and
    // the tab disappear. Runs are not merged, so two spaces give two underscores. The underscore
    // after the id remains even when nothing is left of the description.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Add User email", "1_add_user_email.json"},
        {"Drop legacy-table (v2)!", "1_drop_legacytable_v2.json"},
        {"Café Straße", "1_café_straße.json"},
        {"a  b", "1_a__b.json"},
        {"!!!", "1_.json"},
        {"", "1_.json"},
        {"tab\there", "1_tabhere.json"},
        {"drop_café-menu! ½ ²", "1_drop_cafémenu_½_².json"},
        {"ÀÉÎ", "1_àéî.json"},
    };
    for (const auto& [description, name] : cases) {
        Migration m;
        m.id = "1";
        m.description = description;
        EXPECT_EQ(m.filename(), name) << description;
    }
}

TEST(MigrationStateTest, ReadsTheStateFile) {
    auto state = read_migration_state(R"({"applied_migrations":[
        {"migration_id":"20260101000000","applied_at":"2026-01-01T01:00:00+01:00","checksum":"c","extra":1}]})");
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ(state->applied_migrations.size(), 1u);
    EXPECT_EQ(state->applied_migrations[0].migration_id, "20260101000000");
    // 01:00 at +01:00 is midnight UTC, so offsets are normalised here as in migrations.
    EXPECT_EQ(state->applied_migrations[0].applied_at, utc_date_time(2026, 1, 1, 0, 0, 0));

    // Unlike in a migration, the checksum is required here. The column is that of the brace
    // closing the inner entry.
    EXPECT_EQ(read_migration_state(R"({"applied_migrations":[{"migration_id":"1","applied_at":"2026-01-01T00:00:00Z"}]})").error(),
              "missing field `checksum` at line 1 column 79");
    EXPECT_EQ(read_migration_state("[]").error(),
              "invalid length 0, expected struct MigrationState with 1 element at line 1 column 2");
    EXPECT_EQ(read_migration_state("null").error(),
              "invalid type: null, expected struct MigrationState at line 1 column 4");
}

}  // namespace
}  // namespace brintdb::migrations
