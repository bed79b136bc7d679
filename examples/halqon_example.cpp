// Sets and reads parameters, provokes a failed parameter call, builds its error
// record and opens the crash dump it carries.
#include <bzlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/error_record.hpp"
#include "bridge/mime.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/mat_file.hpp"

namespace {

using halqon::runtime::Value;
namespace bridge = halqon::bridge;
namespace runtime = halqon::runtime;
namespace fs = std::filesystem;

// Walks a parameter error from the failing call to the readable variables in its dump, printing
// each stage to standard output. Calls to the parameter table go through get and set, which wrap
// their arguments with T. The error record built in main is printed by print_record, and its
// context_str field is then unpacked through mime_decode, bunzip2 and mat_file_read. A scratch
// directory ties the steps together: it becomes the working_directory parameter before the failing
// call, receives the decoded file, and is counted and removed last.
Value T(const std::string& s) { return Value::text(s); }

std::string get(const std::string& name) {
    return bridge::parameter_get_set_impl(T("get_eval_str"), T(name)).to_string();
}

// The literal is passed on as text, so a string value must carry its own single quotes, while a
// number such as -70 goes bare. The printed value comes from a fresh get, not from the argument.
void set(const std::string& name, const std::string& literal) {
    bridge::parameter_get_set_impl(T("set_eval_str"), T(name), T(literal));
    std::cout << "  set " << name << " = " << literal << "  -> reads back " << get(name) << "\n";
}

std::vector<std::uint8_t> bunzip2(const std::vector<std::uint8_t>& in) {
    // Zeroing the struct leaves the allocator hooks null, which makes bzlib use malloc and free.
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init failed");
    // A first guess that doubles when full: 1000 input bytes give 12096. The constant keeps the
    // buffer non-empty for empty input, so doubling can make room.
    std::vector<std::uint8_t> out(in.size() * 8 + 4096);
    s.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    s.avail_in = static_cast<unsigned>(in.size());
    std::size_t produced = 0;
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        if (produced == out.size()) out.resize(out.size() * 2);
        // Set again on each pass because the resize may have moved the buffer.
        s.next_out = reinterpret_cast<char*>(out.data() + produced);
        s.avail_out = static_cast<unsigned>(out.size() - produced);
        rc = BZ2_bzDecompress(&s);
        produced = out.size() - s.avail_out;
    }
    // Runs before the result check so that the throw below does not leak the decompressor's state.
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END) throw std::runtime_error("bzip2 stream is damaged");
    out.resize(produced);
    return out;
}

// Newlines are dropped and empty lines between them kept: "a\n\nb\n" gives "a", "" and "b". Empty
// text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', from)) {
        lines.push_back(text.substr(from, p - from));
        from = p + 1;
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

void print_record(const Value& record) {
    for (const auto& name : record.field_names()) {
        const std::string text = record.field(name).to_string();
        const auto lines = split_lines(text);
        if (lines.size() <= 1) {
            std::cout << "  " << name << ": '" << text << "'\n";
            continue;
        }
        std::cout << "  " << name << ": (" << lines.size() << " lines)\n";
        // The MIME head, the first line of base64 and the closing boundary.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Shows the first nine lines and the last two. With 20 lines, indexes 0 to 8, 18 and
            // 19 are printed and index 9 reports 20 - 11 = 9 skipped. The count cannot wrap below
            // zero, since that branch needs at least 12 lines.
            if (i < 9 || i + 2 >= lines.size()) {
                std::cout << "      | " << lines[i] << "\n";
            } else if (i == 9) {
                std::cout << "      | ... " << lines.size() - 11 << " more lines of base64\n";
            }
        }
    }
}

}  // namespace

int main() {
    try {
        std::cout << "Parameters as the library starts:\n";
        for (const char* name : {"input_checking_enable", "rssi_location_cutoff_dbm", "verbosity_level",
                                 "working_directory"}) {
            std::cout << "  " << name << " = " << get(name) << "\n";
        }

        // A writable array, because mkdtemp replaces the X characters in place.
        char dir_template[] = "/tmp/halqon_example_XXXXXX";
        if (!::mkdtemp(dir_template)) throw std::runtime_error("cannot make a scratch directory");
        const fs::path scratch = dir_template;

        std::cout << "\nChanging parameters:\n";
        set("rssi_location_cutoff_dbm", "-70");
        set("working_directory", "'" + scratch.string() + "'");

        // A request as the host would send it: its name and a 1x1 cell holding a struct.
        const Value request_name = T("parameter_get_set");
        const Value input = Value::cell_row({Value::make_struct({
            {"method_str", T("set_eval_str")},
            {"parameter_name", T("rssi_location_cutoff_dbm")},
            {"parameter_value", T("'minus seventy'")},
        })});

        std::cout << "\nA parameter call that fails (a text for a number):\n";
        Value record = bridge::error_init(request_name);
        try {
            // Lives inside the try block, so unwinding destroys it before the handler runs.
            runtime::Frame frame("parameter_get_set");
            const Value& in = input.cell_at(0);
            bridge::parameter_get_set_impl(in.field("method_str"), in.field("parameter_name"),
                                           in.field("parameter_value"));
        } catch (const runtime::EngineError& e) {
            std::cout << "  caught " << e.identifier() << "\n";
        }
        // Receives the request's name and input, but not the caught exception.
        record = bridge::error_update(record, Value::cell_row({request_name, input}));

        std::cout << "\nIts error record:\n";
        print_record(record);

        std::cout << "\nThe crash dump, decoded (MIME -> base64 -> bzip2 -> MAT file):\n";
        const std::string context = record.field("context_str").to_string();
        // Widens char by char without decoding, which suits ASCII text such as base64.
        const auto zipped = bridge::mime_decode(std::u16string(context.begin(), context.end()));
        const auto mat_bytes = bunzip2(zipped);
        std::cout << "  " << context.size() << " characters -> " << zipped.size() << " compressed bytes -> "
                  << mat_bytes.size() << " bytes of MAT file\n";
        const fs::path mat_path = scratch / "decoded_dump.mat";
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // mat_file_read opens the path.
        std::ofstream(mat_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(mat_bytes.data()), static_cast<std::streamsize>(mat_bytes.size()));
        for (const auto& var : runtime::mat_file_read(mat_path.string())) {
            std::cout << "  " << var.name << ": " << bridge::variable_disp(var.value) << "\n";
        }

        std::size_t left = 0;
        // Each comparison adds 0 or 1, leaving out the file written above. The count has to
        // precede remove_all.
        for (const auto& e : fs::directory_iterator(scratch)) left += e.path().filename() != "decoded_dump.mat";
        std::cout << "\nFiles the dump left in " << scratch.string() << ": " << left << "\n";
        fs::remove_all(scratch);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "halqon_example: " << e.what() << "\n";
        return 1;
    }
}
