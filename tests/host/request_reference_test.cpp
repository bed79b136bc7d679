// The host developers' reference (docs/requests.md) against the request table:
// a section per request, and in it the input fields the table reads (marked
// required or optional as the table has them) and the output fields it returns.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/request_table.hpp"

namespace halqon::host {
namespace {

// Adjacent string literals are joined at compile time, so HALQON_FIXTURES has to be a literal. The
// path climbs two directories from the fixtures.
const char* const kReference = HALQON_FIXTURES "/../../docs/requests.md";

// Fields an adapter reads beyond the table's presence check.
const std::map<std::string, std::set<std::string>> kAdapterReads = {{"parameter_get_set", {"parameter_value"}}};

struct Row {
    std::string field;
    std::string req_opt;  // the input table's "req/opt" cell
};

// The lines below one heading, up to the next heading, without the heading itself.
struct Section {
    std::vector<std::string> lines;
};

// A file that cannot be opened gives an empty list, since the first getline fails; SetUp turns
// that into a test failure.
std::vector<std::string> read_lines(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Sections start at `### "name"` and end at the next heading.
std::map<std::string, Section> request_sections(const std::vector<std::string>& lines, std::vector<std::string>& order) {
    std::map<std::string, Section> out;
    // Points into the map below. Elements of a std::map stay where they are when others are
    // inserted, so the pointer survives new sections.
    Section* current = nullptr;
    for (const std::string& line : lines) {
        // Any line that begins with a hash sign closes the current section, deeper subheadings
        // included, so the tables of a request must stand before its first subheading.
        if (starts_with(line, "#")) {
            current = nullptr;
            // The fixed opening is five characters long. The size test makes sure that the closing
            // quote is not that same opening quote.
            if (starts_with(line, "### \"") && line.size() > 5 && line.back() == '"') {
                // Drops the five leading characters and the closing quote: a heading for a request
                // called ab is 8 characters long, and 8 - 6 = 2 are kept.
                const std::string name = line.substr(5, line.size() - 6);
                // A repeated heading is entered here again, while the map merges its lines into
                // the one section. This list is what lets a test notice duplicates.
                order.push_back(name);
                current = &out[name];
            }
            continue;
        }
        if (current) current->lines.push_back(line);
    }
    return out;
}

// Splits a table row at its bars and trims the spaces. The text before the first bar is dropped,
// and a row ending in a bar gives no extra empty cell, because getline then finds nothing left to
// read. A row with the cells a and b gives exactly those two.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::stringstream ss(row);
    std::string cell;
    std::getline(ss, cell, '|');  // before the first bar
    while (std::getline(ss, cell, '|')) {
        const auto b = cell.find_first_not_of(' ');
        const auto e = cell.find_last_not_of(' ');
        // A cell of nothing but spaces has no first non-space character, so it becomes an empty
        // string.
        out.push_back(b == std::string::npos ? std::string() : cell.substr(b, e - b + 1));
    }
    return out;
}

// The rows of the table that follows the line `caption`; `found` tells whether the caption is there.
std::vector<Row> table_after(const Section& s, const std::string& caption, bool& found) {
    std::vector<Row> rows;
    found = false;
    std::size_t k = 0;
    while (k < s.lines.size() && s.lines[k] != caption) ++k;
    // The caption must match a whole line exactly. Leaving found false lets callers tell a missing
    // table from one that has no rows.
    if (k == s.lines.size()) return rows;
    found = true;
    // Steps off the caption and over the blank lines before the table.
    for (++k; k < s.lines.size() && s.lines[k].empty(); ++k) {
    }
    for (; k < s.lines.size() && starts_with(s.lines[k], "|"); ++k) {
        const std::vector<std::string> c = cells(s.lines[k]);
        // Only rows whose first cell is a name in backquotes are kept, which drops the header and
        // the rule below it. The test for an empty list comes first because a row with a single
        // bar has no cell to look at.
        if (c.empty() || c[0].size() < 3 || c[0].front() != '`' || c[0].back() != '`') continue;  // header, rule
        // The marking is read from the fifth cell. Output tables may have fewer columns, in which
        // case it stays empty.
        rows.push_back({c[0].substr(1, c[0].size() - 2), c.size() > 4 ? c[4] : std::string()});
    }
    return rows;
}

bool mentions(const Section& s, const std::string& text) {
    for (const std::string& line : s.lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Requests with this prefix are left out of the reference, so the tests below pass over them.
bool is_test_only(const RequestDescriptor& d) { return starts_with(d.name, "test_"); }

class RequestReference : public ::testing::Test {
protected:
    void SetUp() override {
        lines = read_lines(kReference);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which would
        // otherwise report every request as undocumented.
        ASSERT_FALSE(lines.empty()) << "cannot read " << kReference;
        sections = request_sections(lines, order);
    }
    std::vector<std::string> lines, order;
    std::map<std::string, Section> sections;
};

// Checks both directions: each served request has exactly one section, where a count of 0 means
// missing and 2 means repeated, and each section names a served request.
TEST_F(RequestReference, HasOneSectionPerRequestAndNoOther) {
    std::set<std::string> served;
    for (const RequestDescriptor& d : request_table()) {
        if (is_test_only(d)) continue;
        served.insert(d.name);
        EXPECT_EQ(std::count(order.begin(), order.end(), d.name), 1) << "sections of \"" << d.name << "\"";
    }
    for (const std::string& name : order) EXPECT_TRUE(served.count(name)) << "a section for unknown \"" << name << "\"";
}

TEST_F(RequestReference, InputTablesListTheFieldsTheRequestReads) {
    for (const RequestDescriptor& d : request_table()) {
        // A request without a section is already reported by the test above, so it is not reported
        // again here.
        if (is_test_only(d) || !sections.count(d.name)) continue;
        bool found = false;
        const std::vector<Row> rows = table_after(sections[d.name], "Input", found);
        if (!found) {
            ADD_FAILURE() << "\"" << d.name << "\" has no Input table";
            continue;
        }
        std::map<std::string, std::string> listed;
        // emplace reports false when the field is already there, so a field listed twice in one
        // table fails here.
        for (const Row& r : rows) EXPECT_TRUE(listed.emplace(r.field, r.req_opt).second) << d.name << "." << r.field;

        std::set<std::string> expected;
        for (const std::string& f : d.required) {
            expected.insert(f);
            if (!listed.count(f)) {
                ADD_FAILURE() << "required " << d.name << "." << f << " is not in its Input table";
                continue;
            }
            // Only the start of the cell is compared, so a longer wording that begins the same way
            // is accepted.
            EXPECT_TRUE(starts_with(listed[f], "req")) << d.name << "." << f << " is required, not " << listed[f];
        }
        for (const OptionalField& f : d.optional) {
            expected.insert(f.name);
            if (!listed.count(f.name)) {
                ADD_FAILURE() << "optional " << d.name << "." << f.name << " is not in its Input table";
                continue;
            }
            EXPECT_TRUE(starts_with(listed[f.name], "opt"))
                << d.name << "." << f.name << " is optional, not " << listed[f.name];
        }
        // These fields may be listed but need not be: they join the expected set that guards
        // against extra rows, and no check demands them.
        if (const auto extra = kAdapterReads.find(d.name); extra != kAdapterReads.end())
            expected.insert(extra->second.begin(), extra->second.end());
        for (const auto& [field, req_opt] : listed)
            EXPECT_TRUE(expected.count(field)) << d.name << "." << field << " is documented but not read";
    }
}

TEST_F(RequestReference, OutputTablesListTheFieldsTheRequestReturnsInOrder) {
    for (const RequestDescriptor& d : request_table()) {
        if (is_test_only(d) || !sections.count(d.name)) continue;
        const Section& s = sections[d.name];
        std::vector<std::string> expected;
        for (const ResultField& r : d.results) expected.push_back(r.name);
        bool found = false;
        const std::vector<Row> rows = table_after(s, "Output", found);
        // A request without results must say so in words. The line with "Output: none" is not
        // equal to the bare caption, so it does not count as a table.
        if (expected.empty()) {
            EXPECT_FALSE(found) << "\"" << d.name << "\" returns no field but documents an Output table";
            EXPECT_TRUE(mentions(s, "Output: none")) << "\"" << d.name << "\" should say \"Output: none\"";
            continue;
        }
        if (!found) {
            ADD_FAILURE() << "\"" << d.name << "\" has no Output table";
            continue;
        }
        std::vector<std::string> listed;
        for (const Row& r : rows) listed.push_back(r.field);
        // Comparing vectors, not sets, makes the order of the rows part of the check.
        EXPECT_EQ(listed, expected) << "the Output table of \"" << d.name << "\"";
    }
}

// The frame adds this field by itself after a request succeeds, so it is looked for anywhere in
// the document and not in each table.
TEST_F(RequestReference, ExplainsTheFieldEveryOutputEndsWith) {
    bool said = false;
    for (const std::string& line : lines) said = said || line.find("`time_elapsed_sec`") != std::string::npos;
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace halqon::host
