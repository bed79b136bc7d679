/*
 * Follows an error record from its creation through a raised failure to the crash dump in its
 * context_str field, then decodes the dump and compares it with the state that was saved. The path
 * back is MIME, base64, bzip2 and a MAT file, read by matio and by the runtime's reader. Records
 * depend on process-wide state: the global stores, the parameter list and the last error. The
 * order is therefore fixed: initialise the record, let the failure happen, then update. The
 * fixture gives each test its own working directory and resets the stores afterwards.
 */
#include <gtest/gtest.h>

#include <bzlib.h>
#include <matio.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/error_record.hpp"
#include "common/mat_reference.hpp"
#include "bridge/globals.hpp"
#include "bridge/mime.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/mat_file.hpp"

namespace halqon::bridge {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::EngineError;
using runtime::Value;
namespace fs = std::filesystem;

Value T(const std::string& s) { return Value::text(s); }

std::string field_text(const Value& record, const char* name) { return record.field(name).to_string(); }

// Goes through the parameter command, which changes the global parameter list. That list is itself
// one of the variables in the dump.
void set_parameter(const char* name, const Value& v) { parameter_get_set_impl(T("set"), T(name), v); }

std::vector<std::uint8_t> bunzip(std::span<const std::uint8_t> in) {
    bz_stream s{};
    // The zeroed struct makes libbz2 use its default allocators and must be in place before the
    // init call.
    EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
    // The decoded size is not stored in the stream, so four times the input is a first guess and
    // the loop doubles it when the buffer is full.
    std::vector<std::uint8_t> out(in.size() * 4 + 1024);
    s.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    s.avail_in = static_cast<unsigned>(in.size());
    std::size_t produced = 0;
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        // The buffer grows before the output pointer is set, because a resize can move the memory.
        // It also keeps the space offered to the library above zero.
        if (produced == out.size()) out.resize(out.size() * 2);
        s.next_out = reinterpret_cast<char*>(out.data() + produced);
        s.avail_out = static_cast<unsigned>(out.size() - produced);
        rc = BZ2_bzDecompress(&s);
        // The library counts the free space down, so the total written is the buffer size less
        // what is left.
        produced = out.size() - s.avail_out;
    }
    // Only BZ_STREAM_END means that the stream was read to its end with its checksums in order;
    // another code also leaves the loop, but as an error.
    EXPECT_EQ(rc, BZ_STREAM_END);
    BZ2_bzDecompressEnd(&s);
    out.resize(produced);
    return out;
}

std::vector<std::string> dump_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        // A prefix match also finds names with something appended, such as matlab_dump.mat.tmp.
        // The order of the result is that of the directory and is not specified.
        if (n.rfind("matlab_dump", 0) == 0) names.push_back(n);
    }
    return names;
}

void failing_inner() {
    // The frame puts this name on the call stack until the scope ends, and the trace lists the
    // innermost first: "In wall_validate", then its caller.
    runtime::Frame frame("wall_validate");
    runtime::raise("wall_validate02:system", "Unexpected wall: expected Nx5; observed double[1,1] = [3]");
}

void failing_request() {
    runtime::Frame frame("plmodel_compute_heatmap_impl");
    failing_inner();
}

// The record of a request that failed inside two nested operations.
Value failed_record(const Value& varargin) {
    // Initialising must come before the failure, since it clears the last error; done afterwards,
    // it would wipe what the update is to report.
    Value record = error_impl(T("init"), T("plmodel_compute_heatmap"));
    try {
        // Nothing is taken from the caught exception. The update gets only the record and the
        // arguments, and finds the message, identifier and trace in the runtime's last error.
        failing_request();
    } catch (const EngineError&) {
    }
    return error_impl(T("update"), record, varargin);
}

class ErrorRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory carries the test's name, so tests do not see each other's files, and it is
        // emptied first because an earlier run may have left some there.
        dir_ = fs::path(HALQON_BINARY_DIR) / "test_scratch" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        set_parameter("working_directory", T(dir_.string()));
    }
    void TearDown() override {
        // Parameters outlive a test within the process, so the two that the tests change most are
        // put back here. A test that sets another one has to restore it itself.
        set_parameter("working_directory", Value::empty_of(ClassId::Char));
        set_parameter("verbosity_level", Value::scalar(0));
        for (std::size_t g = 0; g < kGlobalCount; ++g) {
            // The parameter list is skipped because clearing it would drop the other parameters
            // too; the rest go back to an empty value.
            if (static_cast<Global>(g) != Global::parameter_list) global(static_cast<Global>(g)) = Value();
        }
    }
    // Kept without a trailing slash; the dump's working_directory_str has one added.
    fs::path dir_;
};

TEST_F(ErrorRecord, InitAndClear) {
    const Value record = error_impl(T("init"), T("matlab_function_caller"));
    // The comparison covers the order of the fields as well as their names.
    ASSERT_EQ(record.field_names(), std::vector<std::string>(std::begin(kErrorRecordFields),
                                                              std::end(kErrorRecordFields)));
    EXPECT_EQ(record.dims(), Dims(1, 1));
    EXPECT_EQ(field_text(record, "lasterror_message"), "Unknown error");
    EXPECT_EQ(field_text(record, "lasterror_identifier"), "matlab_function_caller01:system");
    EXPECT_EQ(field_text(record, "function_name"), "matlab_function_caller");
    for (const char* f : {"lasterror_stack_trace", "crash_date_time_str", "context_str"}) {
        // The unfilled fields must be empty text. An empty double would also count as empty but
        // would change the class stored in the dump.
        EXPECT_TRUE(record.field(f).is_char() && record.field(f).empty()) << f;
    }
    // The identifier is the function name followed by "01:system", so an empty name leaves just
    // the suffix.
    EXPECT_EQ(field_text(error_init(Value::empty_of(ClassId::Char)), "lasterror_identifier"), "01:system");

    // Plants an old failure to show that initialising removes it; otherwise a later update could
    // report an error from an earlier request.
    runtime::set_last_error({"left over", "old01:system"});
    error_init(T("x"));
    EXPECT_EQ(runtime::last_error().text, "");

    Value filled = record;
    filled.set_field("lasterror_stack_trace", T("In a"));
    filled.set_field("crash_date_time_str", T("2024-01-02 03:04:05"));
    filled.set_field("context_str", T("ctx"));
    // Clearing blanks the message and the identifier and leaves the other four fields exactly as
    // they were.
    const Value cleared = error_impl(T("clear"), filled);
    EXPECT_EQ(field_text(cleared, "lasterror_message"), "");
    EXPECT_EQ(field_text(cleared, "lasterror_identifier"), "");
    for (const char* f : {"lasterror_stack_trace", "crash_date_time_str", "function_name", "context_str"}) {
        EXPECT_TRUE(cleared.field(f).identical(filled.field(f))) << f;
    }

    // Commands are matched with case, and one that is unknown or not text does not raise: it
    // returns an empty 0x0 double.
    for (const Value& m : {T("Init"), T("CLEAR"), T("reset"), Value::scalar(1)}) {
        const Value out = error_impl(m, T("x"));
        EXPECT_TRUE(out.is_double() && out.dims() == Dims(0, 0));
    }
}

TEST(LasterrorMessageParse, SplitRules) {
    struct Case {
        std::string text, message, trace;
    };
    // A first line that starts with the "Error using" header is dropped, the next line is the
    // message and the rest is the trace. Without such a header the first line is the message. Only
    // line feeds split the text, and one at the very end adds nothing to the trace.
    const Case cases[] = {
        {"Error using ==> op\nthe message\nIn op\nIn caller", "the message", "In op\nIn caller"},
        {"no line feed at all", "no line feed at all", ""},
        {"Error using ==>", "Error using ==>", ""},
        {"Error using ==> op\nmessage only", "message only", ""},
        {"Error using ==> op\nmessage only\n", "message only", ""},
        {"first\nsecond\nthird", "first", "second\nthird"},
        {"carriage\r returns stay\nIn op", "carriage\r returns stay", "In op"},
        // A header that cannot be split off is kept whole as the message.
        {"Error using ==> op but no line feed", "Error using ==> op but no line feed", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto parts = lasterror_message_parse(T(c.text));
        EXPECT_EQ(parts.lasterror_message.to_string(), c.message) << c.text;
        EXPECT_EQ(parts.stack_trace.to_string(), c.trace) << c.text;
        // Even an empty part must stay text, as the record's fields do.
        EXPECT_TRUE(parts.lasterror_message.is_char() && parts.stack_trace.is_char());
    }
}

TEST_F(ErrorRecord, UpdateFillsTheRecordAndTheDumpDecodes) {
    // The handle and the list get different contents, so that a mix-up between two stores in the
    // dump would show.
    global(Global::site_survey_handle) = Value::scalar(4);
    global(Global::site_survey_list) = Value::make_struct({{"handle", Value::row({1, 3})}});
    const Value input = Value::cell_row({Value::make_struct({{"plmodel", Value::row({-3.3, -47, 7})}})});
    const Value varargin = Value::cell_row({T("plmodel_compute_heatmap"), input});

    testing::internal::CaptureStdout();
    const Value record = failed_record(varargin);
    // At verbosity 0 a successful update prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(field_text(record, "lasterror_message"), "Unexpected wall: expected Nx5; observed double[1,1] = [3]");
    EXPECT_EQ(field_text(record, "lasterror_stack_trace"), "In wall_validate\nIn plmodel_compute_heatmap_impl");
    EXPECT_EQ(field_text(record, "lasterror_identifier"), "wall_validate02:system");
    EXPECT_EQ(field_text(record, "function_name"), "plmodel_compute_heatmap");
    const std::string when = field_text(record, "crash_date_time_str");
    // The form is "2024-01-02 03:04:05", 19 characters. Only the length and the separators are
    // checked, as the time itself varies.
    ASSERT_EQ(when.size(), 19u);
    EXPECT_EQ(when[4], '-');
    EXPECT_EQ(when[7], '-');
    EXPECT_EQ(when[10], ' ');
    EXPECT_EQ(when[13], ':');
    EXPECT_EQ(when[16], ':');
    // The dump passes through the working directory on its way into the record, and nothing of it
    // may stay behind.
    EXPECT_TRUE(dump_entries(dir_).empty());

    // context_str -> MIME -> base64 -> bzip2 -> a MAT file matio opens.
    const std::string context = field_text(record, "context_str");
    ASSERT_EQ(context.rfind("MIME-Version: 1.0\n", 0), 0u);
    const auto zipped = mime_decode(std::u16string(context.begin(), context.end()));
    // A bzip2 stream with block size 5 opens with these four bytes, which shows that the two text
    // layers came off correctly before the inflating starts.
    ASSERT_EQ(std::string(zipped.begin(), zipped.begin() + 4), "BZh5");
    const auto mat_bytes = bunzip(zipped);
    const fs::path mat_path = dir_ / "decoded.mat";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // matio opens it.
    std::ofstream(mat_path, std::ios::binary).write(reinterpret_cast<const char*>(mat_bytes.data()),
                                                    static_cast<std::streamsize>(mat_bytes.size()));

    // Read through matio directly first, so the file is shown to be readable by a library other
    // than the code that wrote it.
    mat_t* mat = Mat_Open(mat_path.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    std::vector<std::string> names;
    while (matvar_t* mv = Mat_VarReadNext(mat)) {
        names.emplace_back(mv->name);
        // Each variable read belongs to the caller and has to be freed; a null pointer ends the
        // loop.
        Mat_VarFree(mv);
    }
    Mat_Close(mat);
    // The variables are stored in alphabetical order, and the indices into vars below rely on it:
    // 2 is the record, 4 the last error, 9 the arguments.
    EXPECT_EQ(names, (std::vector<std::string>{"calmodel_handle", "calmodel_list", "error_struct",
                                               "globalRfProperties", "lasterror_struct", "parameter_list",
                                               "pattern_table_smoothed_cache", "site_survey_handle",
                                               "site_survey_list", "varargin_cell", "working_directory_str"}));

    const auto vars = runtime::mat_file_read(mat_path.string());
    ASSERT_EQ(vars.size(), 11u);
    EXPECT_TRUE(vars[0].value.identical(Value()));
    Value saved_record = record;
    // The record inside the dump has an empty context_str, because it is saved before that field
    // is filled; a dump cannot contain itself.
    saved_record.set_field("context_str", Value::empty_of(ClassId::Char));
    EXPECT_TRUE(vars[2].value.identical(saved_record));
    EXPECT_EQ(vars[4].value.field("identifier").to_string(), "wall_validate02:system");
    // The stored message is the full last-error text, while the record holds the parsed parts of
    // it.
    EXPECT_EQ(vars[4].value.field("message").to_string(), runtime::last_error().text);
    EXPECT_TRUE(vars[5].value.identical(global(Global::parameter_list)));
    EXPECT_TRUE(vars[7].value.identical(Value::scalar(4)));
    EXPECT_TRUE(vars[8].value.identical(global(Global::site_survey_list)));
    EXPECT_TRUE(vars[9].value.identical(varargin));
    EXPECT_EQ(vars[10].value.to_string(), dir_.string() + "/");
}

// context_str -> MIME -> base64 -> bzip2 -> the MAT file's variables, read by matio.
std::vector<runtime::MatVariable> decoded_dump(const Value& record, const fs::path& dir) {
    const std::string context = field_text(record, "context_str");
    EXPECT_EQ(context.rfind("MIME-Version: 1.0\n", 0), 0u);
    const auto zipped = mime_decode(std::u16string(context.begin(), context.end()));
    const auto mat_bytes = bunzip(zipped);
    // The name does not start with matlab_dump, so this copy is not counted by the checks for
    // leftover dump files. Each call overwrites it.
    const fs::path mat_path = dir / "decoded.mat";
    std::ofstream(mat_path, std::ios::binary).write(reinterpret_cast<const char*>(mat_bytes.data()),
                                                    static_cast<std::streamsize>(mat_bytes.size()));
    return runtime::mat_file_read(mat_path.string());
}

// The dump holds what the dump written by matio, variable by variable, held:
// stores of random values of every class and nesting, a large pattern of
// smooth doubles (that deflate cannot shrink) and large repeating heat maps.
TEST_F(ErrorRecord, DumpDecodesToTheVariablesOfTheMatioDump) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        matref::RandomValues r(seed);
        std::mt19937 gen(seed);
        std::vector<double> smooth(181 * 361);
        // The small random part, from 0 to 0.999, keeps the 65,341 values from repeating, so the
        // field stays large when compressed.
        for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = std::sin(0.001 * double(i)) * 3 + 1e-3 * double(gen() % 1000);
        Value patterns = Value::cell(16, 1);
        patterns.set_cell(0, Value::from_vector(Dims(181, 361), smooth));
        global(Global::pattern_table_smoothed_cache) =
            Value::make_struct({{"hash", Value::cell(16, 1)}, {"last_used", Value::zeros(16, 1)}, {"pattern_smoothed", patterns}});
        // A 1x2 struct array checks that both elements come back in order, each with its own
        // handle and map.
        Value surveys = Value::struct_array(Dims(1, 2), {"handle", "datamatrix", "extra"});
        for (std::size_t k = 0; k < 2; ++k) {
            surveys.set_field("handle", Value::scalar(double(k + 1)), k);
            surveys.set_field("datamatrix", Value::filled(Dims(200, 150), -95.5 + double(k)), k);
            surveys.set_field("extra", r.any(), k);
        }
        global(Global::site_survey_list) = surveys;
        global(Global::site_survey_handle) = Value::scalar(3);
        // Odd seeds fill the calibration stores and even ones leave them empty, so both forms are
        // compared.
        global(Global::calmodel_list) = seed % 2 ? r.any() : Value();
        global(Global::calmodel_handle) = seed % 2 ? Value::scalar(2) : Value();
        global(Global::globalRfProperties) = r.any();
        const Value varargin = Value::cell_row({T("plmodel_compute_heatmap"), Value::cell_row({r.any()})});

        const Value record = failed_record(varargin);
        const auto got = decoded_dump(record, dir_);

        Value saved_record = record;
        saved_record.set_field("context_str", Value::empty_of(ClassId::Char));
        // Read after the update, which leaves the last error in place, so it holds the same text
        // and identifier that went into the dump.
        const runtime::LastError last = runtime::last_error();
        const std::vector<runtime::MatVariable> expected = {
            {"calmodel_handle", global(Global::calmodel_handle)},
            {"calmodel_list", global(Global::calmodel_list)},
            {"error_struct", saved_record},
            {"globalRfProperties", global(Global::globalRfProperties)},
            {"lasterror_struct", Value::make_struct({{"message", T(last.text)}, {"identifier", T(last.identifier)}})},
            {"parameter_list", global(Global::parameter_list)},
            {"pattern_table_smoothed_cache", global(Global::pattern_table_smoothed_cache)},
            {"site_survey_handle", global(Global::site_survey_handle)},
            {"site_survey_list", global(Global::site_survey_list)},
            {"varargin_cell", varargin},
            {"working_directory_str", T(dir_.string() + "/")},
        };
        const fs::path reference = dir_ / "reference.mat";
        // The same variables are written by matio and read back by the same reader as the dump. A
        // change of form that comes from saving or reading then affects both sides alike.
        matref::matio_file(reference, expected);
        const auto want = runtime::mat_file_read(reference.string());
        // Stops here on a differing count, since the loop below indexes both lists.
        ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name) << "seed " << seed;
            EXPECT_TRUE(got[i].value.identical(want[i].value)) << "seed " << seed << " " << want[i].name;
        }
    }
}

// Failures one after another: every dump holds the stores as they are at its
// failure, whether they stayed, were written in place by their owner, were
// replaced by an equal-shaped value or went back to an earlier value.
TEST_F(ErrorRecord, EveryDumpHoldsTheStoresOfItsMoment) {
    // Each call raises a new failure and decodes its dump, so it returns the store as it was saved
    // at that moment. A missing name is recorded as a failure and gives an empty value.
    const auto store_in_dump = [&](const char* name) {
        const Value record = failed_record(Value::cell(1, 2));
        for (const auto& v : decoded_dump(record, dir_))
            if (v.name == name) return v.value;
        ADD_FAILURE() << name << " not in the dump";
        return Value();
    };
    // A field that deflate cannot shrink: the list is large enough for its
    // compressed blocks to be kept between failures.
    std::mt19937 gen(17);
    std::vector<double> noise(100 * 200);
    for (auto& x : noise) x = -90 + 1e-6 * double(gen());
    // A plain zero is put at index 5 now so that its sign can be flipped further down.
    noise[5] = 0.0;
    const Value first = Value::make_struct({{"handle", Value::row({1, 2})},
                                            {"heatmap", Value::filled(Dims(300, 300), -90)},
                                            {"rssi", Value::from_vector(Dims(100, 200), noise)}});
    // This is a reference to the global store itself, so assignments to it change what the next
    // failure dumps, while the first value stays as a separate one to compare with.
    Value& list = global(Global::site_survey_list);
    list = first;
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(first));
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(first));  // unchanged

    list.set_field("handle", Value::row({1, 2, 5}));  // in place, by the owner
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(list));
    // Shows that the write in place did not reach the earlier value, which began with the same
    // contents.
    EXPECT_FALSE(list.identical(first));

    Value heat = list.field("heatmap");
    heat.mutable_view<double>()[7] = -40;  // a nested array written through its own handle
    // The changed map has to be put back, because the field was taken out as a value of its own
    // and the write went to that one.
    list.set_field("heatmap", heat);
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(list));

    // Shapes and field names match the previous list and the rssi field is the same, so only the
    // contents of the map (-91 for -90) tell the two apart.
    list = Value::make_struct({{"handle", Value::row({1, 2, 5})},
                               {"heatmap", Value::filled(Dims(300, 300), -91)},
                               {"rssi", first.field("rssi")}});
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(list));

    // Returning to an earlier value must give that value's dump, not the one of the failure just
    // before.
    list = first;
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(first));

    // A new value whose only change is a zero's sign: equal to the eye, not
    // in its bits, so the dump must not take it for the one before.
    {
        Value signed_zero = first;
        Value rssi = first.field("rssi");
        rssi.mutable_view<double>()[5] = -0.0;
        signed_zero.set_field("rssi", rssi);
        // Confirms that identical() takes 0.0 and -0.0 as equal. It therefore cannot detect a
        // stale dump here, and the sign bit is read instead.
        ASSERT_TRUE(signed_zero.identical(first));
        list = signed_zero;
        EXPECT_TRUE(std::signbit(store_in_dump("site_survey_list").field("rssi").view<double>()[5]));
        // The way back is tested as well: the dump with the negative zero must not be reused for
        // the positive one.
        list = first;
        EXPECT_FALSE(std::signbit(store_in_dump("site_survey_list").field("rssi").view<double>()[5]));
    }

    // The antenna cache: large patterns behind small use stamps that change
    // on every heat map, and a pattern changed deep inside.
    {
        Value& cache = global(Global::pattern_table_smoothed_cache);
        Value patterns = Value::cell(4, 1);
        // Three of the four cells are filled; the last stays empty, as in a cache that is not yet
        // full.
        for (std::size_t k = 0; k < 3; ++k) {
            std::vector<double> d(181 * 361);
            for (auto& x : d) x = std::sin(1e-3 * double(gen())) * 20;
            patterns.set_cell(k, Value::from_vector(Dims(181, 361), d));
        }
        cache = Value::make_struct(
            {{"hash", Value::cell(4, 1)}, {"last_used", Value::zeros(4, 1)}, {"pattern_smoothed", patterns}});
        EXPECT_TRUE(store_in_dump("pattern_table_smoothed_cache").identical(cache));
        for (int stamp = 1; stamp <= 3; ++stamp) {
            Value used = cache.field("last_used");
            // The stamps 1, 2 and 3 go to positions 1, 2 and 3. Only these few bytes change while
            // the large patterns stay the same.
            used.mutable_view<double>()[stamp % 4] = stamp;
            cache.set_field("last_used", used);
            EXPECT_TRUE(store_in_dump("pattern_table_smoothed_cache").identical(cache)) << "stamp " << stamp;
        }
        Value p = cache.field("pattern_smoothed");
        Value m = p.cell_at(1);
        // The change is one value two levels down. It is written in the inner array and then put
        // back in turn into the cell and the struct, and each step is needed for it to reach the
        // store.
        m.mutable_view<double>()[40000] = -0.0;
        p.set_cell(1, m);
        cache.set_field("pattern_smoothed", p);
        const Value dumped = store_in_dump("pattern_table_smoothed_cache");
        EXPECT_TRUE(dumped.identical(cache));
        // The new value is a negative zero, so its sign bit is read as well, which identical()
        // would overlook.
        EXPECT_TRUE(std::signbit(dumped.field("pattern_smoothed").cell_at(1).view<double>()[40000]));
    }

    set_parameter("verbosity_level", Value::scalar(0));
    const Value params = global(Global::parameter_list);
    EXPECT_TRUE(store_in_dump("parameter_list").identical(params));
    set_parameter("calmodel_location_num_required", Value::scalar(123));
    // Makes sure that the parameter really changed, since the next dump would otherwise prove
    // nothing.
    EXPECT_FALSE(global(Global::parameter_list).identical(params));
    EXPECT_TRUE(store_in_dump("parameter_list").identical(global(Global::parameter_list)));
    // Puts the saved list back, which also undoes the 123 for later tests, as the fixture does not
    // clear this store.
    global(Global::parameter_list) = params;
    EXPECT_TRUE(store_in_dump("parameter_list").identical(params));
    // A store that becomes empty must be dumped as empty, even after many dumps in which it was
    // large.
    list = Value();
    EXPECT_TRUE(store_in_dump("site_survey_list").identical(Value()));
}

TEST_F(ErrorRecord, DefaultDirectoryIsTheCurrentOneAndIsLeftClean) {
    set_parameter("working_directory", Value::empty_of(ClassId::Char));
    const fs::path before = fs::current_path();
    // With no working directory set, the dump is made in the current one. The test moves there so
    // that leftovers would land in a directory it can inspect.
    fs::current_path(dir_);
    const Value record = failed_record(Value::cell_row({T("x"), Value()}));
    // The current directory belongs to the whole process, so it is restored before the checks.
    fs::current_path(before);
    EXPECT_EQ(field_text(record, "context_str").rfind("MIME-Version: 1.0\n", 0), 0u);
    EXPECT_TRUE(dump_entries(dir_).empty());
}

TEST_F(ErrorRecord, ErrorWithoutIdentifierAndLongMessage) {
    Value record = error_init(T("buffer_polyline"));
    // A message of 1,500 characters has to arrive uncut.
    const std::string long_message(1500, 'm');
    try {
        runtime::raise_noid(long_message);
    } catch (const EngineError&) {
    }
    record = error_update(record, Value::cell(1, 2));
    // The initial identifier was "buffer_polyline01:system". A failure without one must replace it
    // with empty text, not leave the initial value standing.
    EXPECT_EQ(field_text(record, "lasterror_identifier"), "");
    EXPECT_EQ(field_text(record, "lasterror_message"), long_message);
    // No frame was open when the error was raised, so there is no trace.
    EXPECT_EQ(field_text(record, "lasterror_stack_trace"), "");
}

TEST_F(ErrorRecord, MissingDirectoryGivesTheNotice) {
    // The directory is never created, so the dump file cannot be opened there.
    set_parameter("working_directory", T((dir_ / "does_not_exist").string()));
    testing::internal::CaptureStdout();
    const Value record = failed_record(Value::cell(1, 2));
    const std::string printed = testing::internal::GetCapturedStdout();

    const std::string prefix = "Unexpected error while creating context string: ";
    const std::string context = field_text(record, "context_str");
    EXPECT_EQ(context.rfind(prefix, 0), 0u);
    EXPECT_NE(context.find("does_not_exist/matlab_dump.mat"), std::string::npos);
    // The notice is printed even at verbosity 0, and the record's context_str holds the same text
    // without the final line feed.
    EXPECT_EQ(printed, context + "\n");
    // The failed dump is a second error on top of the first. The record must still describe the
    // original failure, not the trouble in reporting it.
    EXPECT_EQ(field_text(record, "lasterror_identifier"), "wall_validate02:system");
    EXPECT_EQ(field_text(record, "lasterror_message"), "Unexpected wall: expected Nx5; observed double[1,1] = [3]");
    EXPECT_EQ(field_text(record, "crash_date_time_str").size(), 19u);
}

TEST_F(ErrorRecord, DirectoryNameThatCannotBeNamedGivesTheNotice) {
    // "x\0/" must not be cut to "x"; a unit beyond one byte must not become its low byte.
    const fs::path cut = dir_ / "x";
    const std::string plain = cut.string();
    // The explicit length keeps the NUL, where a plain literal would end at it.
    const std::string with_nul = plain + std::string("\0/", 2);
    // The second name ends in U+012F, whose low byte is 0x2F, the slash. Cut down to bytes, it
    // would turn into "x/", the same directory that the first name gives when cut at its NUL.
    for (const Value& name : {Value::text(with_nul), Value::text16(std::u16string(plain.begin(), plain.end()) + u"\u012F")}) {
        set_parameter("working_directory", name);
        testing::internal::CaptureStdout();
        const Value record = failed_record(Value::cell(1, 2));
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string context = field_text(record, "context_str");
        // Here the whole notice is compared, with its own header and trace; these come from the
        // error raised inside the update.
        EXPECT_EQ(context, "Unexpected error while creating context string: Error using ==> error_struct_update\n"
                           "Unexpected failure creating crash dump file: the working directory name holds a NUL or "
                           "a character beyond one byte\nIn error_struct_update\nIn error_impl");
        EXPECT_EQ(printed, context + "\n");
        EXPECT_EQ(field_text(record, "lasterror_identifier"), "wall_validate02:system");
        EXPECT_FALSE(fs::exists(cut)) << "a dump was written under the cut name";
        EXPECT_TRUE(dump_entries(dir_).empty());
    }
}

TEST_F(ErrorRecord, VerbosityOnePrintsTheDetails) {
    set_parameter("verbosity_level", Value::scalar(1));
    testing::internal::CaptureStdout();
    const Value record = failed_record(Value::cell(1, 2));
    const std::string printed = testing::internal::GetCapturedStdout();
    // At verbosity 1 the details go out as a warning, whose identifier can be read back from the
    // runtime.
    EXPECT_EQ(runtime::last_warning_identifier(), "error_impl99:system");
    const std::string head = "Warning: Creating an error: further details below\n"
                             "Unexpected wall: expected Nx5; observed double[1,1] = [3]\n"
                             "In wall_validate\nIn plmodel_compute_heatmap_impl\n";
    // The message and trace come first; the checks below ask only that the fields appear somewhere
    // in the output, not in which order.
    EXPECT_EQ(printed.rfind(head, 0), 0u);
    for (const char* f : kErrorRecordFields) {
        EXPECT_NE(printed.find(std::string(f) + ": "), std::string::npos) << f;
    }
    EXPECT_NE(printed.find("context_str: 'MIME-Version: 1.0\n"), std::string::npos);
    EXPECT_EQ(field_text(record, "lasterror_identifier"), "wall_validate02:system");
}

TEST_F(ErrorRecord, PlantedLinkIsNotFollowed) {
    const fs::path target = dir_ / "precious.txt";
    std::ofstream(target) << "keep me";
    // A link to an existing file lies at the dump's usual name. Opening that name for writing in
    // the ordinary way would overwrite the target.
    fs::create_symlink(target, dir_ / "matlab_dump.mat");
    const fs::path dangling = dir_ / "matlab_dump.mat.tmp";
    // The second link points to a file that does not exist. A plain create through it would bring
    // "nowhere" into being, which is checked below.
    fs::create_symlink(dir_ / "nowhere", dangling);

    const Value record = failed_record(Value::cell(1, 2));
    // The links do not stop the dump: the record still gets its full context and not the notice.
    EXPECT_EQ(field_text(record, "context_str").rfind("MIME-Version: 1.0\n", 0), 0u);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir_ / "matlab_dump.mat"));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    auto left = dump_entries(dir_);
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    // Just the two planted links remain: they were neither replaced nor removed, and the dump's
    // own files are gone.
    EXPECT_EQ(left, (std::vector<std::string>{"matlab_dump.mat", "matlab_dump.mat.tmp"}));
}

}  // namespace
}  // namespace halqon::bridge
