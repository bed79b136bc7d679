#include "bridge/error_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bridge/bzip2mex.hpp"
#include "bridge/globals.hpp"
#include "bridge/mime.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"
#include "runtime/file_path.hpp"
#include "runtime/format.hpp"
#include "runtime/mat_file.hpp"

namespace halqon::bridge {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

namespace {

// The empty text as a literal '' is: 0x0.
Value empty_text() { return Value::empty_of(ClassId::Char); }

Value text_or_empty(const std::string& s) { return s.empty() ? empty_text() : Value::text(s); }

std::string random_suffix() {
    static std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string s(8, ' ');
    for (char& c : s) c = kChars[pick(engine)];
    return s;
}

// The dump file: created exclusively under a fresh name in the working
// directory (never through a link planted there), private to this process,
// and removed on every path.
class DumpFile {
public:
    explicit DumpFile(const std::string& directory) {
        int err = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = directory + "matlab_dump.mat." + random_suffix();
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) return;
            err = errno;
            if (err != EEXIST) break;
        }
        runtime::raise(runtime::ids::file,
                       "Unexpected failure creating crash dump file " + path_ + ": " + std::strerror(err));
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    ~DumpFile() { remove(); }

    int fd() const { return fd_; }
    // Bytes written so far.
    std::size_t size() const { return size_; }

    // Writes `bytes` after what has been written so far.
    void append(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                runtime::raise(runtime::ids::file, "Unexpected failure writing crash dump file " + path_ + ": " +
                                                       std::strerror(put < 0 ? errno : EIO));
            }
            done += static_cast<std::size_t>(put);
        }
        size_ += bytes.size();
    }

    // The whole file as a 1xN row of unsigned 8-bit values.
    Value read_all() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) cannot_open();
        const auto n = static_cast<std::size_t>(st.st_size);
        Value bytes = Value::zeros(ClassId::UInt8, Dims(1, n));
        if (n == 0) return bytes;
        auto* p = bytes.mutable_view<std::uint8_t>().data();
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, p + done, n - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) cannot_open();
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

    void remove() noexcept {
        if (fd_ < 0) return;
        // Unlink only what is still our file.
        struct stat own {}, named {};
        if (::fstat(fd_, &own) == 0 && ::lstat(path_.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
            own.st_ino == named.st_ino) {
            ::unlink(path_.c_str());
        }
        ::close(fd_);
        fd_ = -1;
    }

private:
    [[noreturn]] void cannot_open() const {
        runtime::raise_noid("Crash dump file " + path_ + " cannot be opened: file may not exist");
    }

    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// The directory of the dump as the working directory parameter names it (the
// current one when it is no text). A name that cannot be passed to the system
// whole (a NUL in it) fails like a directory that does not exist: the record
// then goes back without a dump, never with one written somewhere else.
std::string dump_directory(const Value& working_directory_str) {
    if (!working_directory_str.is_char()) return "";
    auto directory = runtime::try_file_path(working_directory_str);
    if (!directory) {
        runtime::raise(runtime::ids::file,
                       "Unexpected failure creating crash dump file: the working directory name holds a NUL "
                       "or a character beyond one byte");
    }
    return *directory;
}

// The MAT elements of the large process-wide stores, made once and reused
// while a store holds the same value: a host that locates thousands of
// clients with the same models open pays for their deflate and their bzip2
// once. The cache holds the value it saved, so the value's storage stays
// shared, and a shared storage is never written in place (every write copies
// it first): a store that still shares that storage holds the same value.
// One that does not is compared bit for bit, which costs little where its
// arrays are still shared, and where it differs, the chunks of its element
// that did not change keep their blocks.
struct StoreElement {
    // What the element was made of, or a value of the same bits; the cache's
    // lock guards it.
    mutable Value value;
    std::vector<std::uint8_t> bytes;
    // For an element large enough to be worth it, the bzip2 blocks of each
    // chunk of its bytes. A store that changes in a few places (the antenna
    // cache's use stamps) keeps the pieces of the chunks it did not touch.
    std::vector<std::shared_ptr<const Bzip2Piece>> chunks;
    std::vector<std::size_t> chunk_starts;
};

// Below this an element is compressed with its neighbours on every call.
constexpr std::size_t kPieceMin = 64 * 1024;
constexpr std::size_t kChunk = 256 * 1024;

// The same class, shape, fields and bits: the dump saves the same bytes of
// either. Shared storage answers at once, so a store rebuilt around the
// arrays of the one before costs a walk over its containers.
bool same_bits(const Value& a, const Value& b) {
    if (a.class_id() != b.class_id() || !(a.dims() == b.dims()) || a.is_complex() != b.is_complex()) return false;
    if (a.shares_storage_with(b)) return true;
    if (a.is_cell()) {
        for (std::size_t i = 0; i < a.numel(); ++i)
            if (!same_bits(a.cell_at(i), b.cell_at(i))) return false;
        return true;
    }
    if (a.is_struct()) {
        if (a.field_names() != b.field_names()) return false;
        for (std::size_t i = 0; i < a.numel(); ++i)
            for (std::size_t f = 0; f < a.num_fields(); ++f)
                if (!same_bits(a.field_at(f, i), b.field_at(f, i))) return false;
        return true;
    }
    if (a.numel() == 0) return true;
    return runtime::visit_storage(a.class_id(), [&]<class T>(std::type_identity<T>) {
        const auto same = [](runtime::View<T> x, runtime::View<T> y) {
            return x.size() == y.size() &&
                   (x.size() == 0 || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
        };
        return same(a.view<T>(), b.view<T>()) && same(a.imag_view<T>(), b.imag_view<T>());
    });
}

// Where a plain MAT element's nested arrays begin and end (fields, cells,
// and theirs), so that chunks follow the value's own parts: a small field
// that changes often (the antenna cache's use stamps) then sits in a small
// chunk of its own. Bytes that do not parse give no cuts.
void nested_cuts(std::span<const std::uint8_t> b, std::size_t from, std::size_t to, int depth,
                 std::vector<std::size_t>& cuts) {
    constexpr std::uint32_t kMatrix = 14;
    std::size_t at = from;
    while (at + 8 <= to) {
        std::uint32_t type = 0, size = 0;
        std::memcpy(&type, b.data() + at, 4);
        std::memcpy(&size, b.data() + at + 4, 4);
        if (type >> 16 != 0) {  // small element: tag and data in 8 bytes
            at += 8;
            continue;
        }
        const std::size_t end = at + 8 + (static_cast<std::size_t>(size) + 7) / 8 * 8;
        if (end > to) return;
        if (type == kMatrix) {
            cuts.push_back(at);
            if (depth > 0) nested_cuts(b, at + 8, end, depth - 1, cuts);
            cuts.push_back(end);
        }
        at = end;
    }
}

// The chunks of a plain element: its nested arrays, small neighbours taken
// together up to kChunk bytes, large ones on their own and cut every kChunk
// bytes.
std::vector<std::size_t> chunk_starts(std::span<const std::uint8_t> element) {
    std::vector<std::size_t> cuts = {0, element.size()};
    if (element.size() >= 8) nested_cuts(element, 8, element.size(), 2, cuts);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::size_t> starts;
    std::size_t open = 0;  // start of the chunk being gathered
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::size_t from = cuts[k], to = cuts[k + 1];
        if (to - from < kPieceMin) {
            if (to - open > kChunk) {
                starts.push_back(open);
                open = from;
            }
            continue;
        }
        if (from > open) starts.push_back(open);
        for (std::size_t at = from; at < to; at += kChunk) starts.push_back(at);
        open = to;
    }
    if (open < element.size()) starts.push_back(open);
    return starts;
}

class StoreElements {
public:
    // The element of `value` saved under `name`, from the cache when it is
    // the same value.
    std::shared_ptr<const StoreElement> element(std::size_t slot, const std::string& name, const Value& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<const StoreElement>& kept = elements_[slot];
        if (kept && same_bits(kept->value, value)) {
            // The same bits in new storage: hold the new one, so that the next
            // call finds it shared at once.
            kept->value = value;
            return kept;
        }
        auto e = std::make_shared<StoreElement>();
        const bool deflated =
            runtime::mat_file_append_variable(e->bytes, name, value, runtime::MatCompression::zlib);
        if (e->bytes.size() >= kPieceMin) {
            const std::span<const std::uint8_t> all = e->bytes;
            // A change inside a deflated element changes its bytes from there
            // on: only a plain one gains from chunks.
            const std::vector<std::size_t> starts = deflated ? std::vector<std::size_t>{0} : chunk_starts(all);
            // A chunk of the same bytes at the same place as before keeps its blocks.
            std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<const Bzip2Piece>> before;
            if (kept) {
                for (std::size_t k = 0; k < kept->chunks.size(); ++k) {
                    before[{kept->chunk_starts[k], kept->chunks[k]->input_size()}] = kept->chunks[k];
                }
            }
            std::vector<std::span<const std::uint8_t>> fresh;
            std::vector<std::size_t> fresh_at;
            for (std::size_t k = 0; k < starts.size(); ++k) {
                const std::size_t at = starts[k];
                const auto chunk = all.subspan(at, (k + 1 < starts.size() ? starts[k + 1] : all.size()) - at);
                const auto old = before.find({at, chunk.size()});
                if (old != before.end() && at + chunk.size() <= kept->bytes.size() &&
                    std::memcmp(kept->bytes.data() + at, chunk.data(), chunk.size()) == 0) {
                    e->chunks.push_back(old->second);
                } else {
                    e->chunks.emplace_back();
                    fresh.push_back(chunk);
                    fresh_at.push_back(k);
                }
            }
            std::vector<Bzip2Piece> made = bzip2_pieces(fresh);
            for (std::size_t i = 0; i < made.size(); ++i) {
                e->chunks[fresh_at[i]] = std::make_shared<const Bzip2Piece>(std::move(made[i]));
            }
            e->chunk_starts = starts;
        }
        kept.reset();
        // A small plain element costs no more to write again than to copy.
        if (deflated || !e->chunks.empty()) {
            e->value = value;
            kept = e;
        }
        return e;
    }

private:
    std::mutex mutex_;
    std::array<std::shared_ptr<const StoreElement>, kGlobalCount> elements_;
};

StoreElements& store_elements() {
    static StoreElements cache;
    return cache;
}

// A variable of the dump: a store (cached by its slot) or a value of this call.
struct DumpVariable {
    std::string name;
    Value value;
    std::optional<Global> store;
};

// The crash dump: the engine's state saved as a MAT file, compressed and
// encoded as MIME text.
Value crash_dump_text(std::span<const DumpVariable> variables, const std::string& directory) {
    // Where the file holds a kept element with blocks of its own.
    struct KeptRange {
        std::size_t offset;
        std::shared_ptr<const StoreElement> element;
    };
    std::vector<KeptRange> kept;
    Value bytes;
    {
        DumpFile file(directory);
        // Variables that repeat a lot go in deflated: bzip2 is slow on long
        // repeats and takes what deflate leaves at once.
        // One variable at a time: no more than the largest of them in memory.
        std::vector<std::uint8_t> scratch;
        runtime::mat_file_append_header(scratch);
        file.append(scratch);
        for (const auto& v : variables) {
            if (v.store) {
                auto e = store_elements().element(static_cast<std::size_t>(*v.store), v.name, v.value);
                if (!e->chunks.empty()) kept.push_back({file.size(), e});
                file.append(e->bytes);
            } else {
                scratch.clear();
                runtime::mat_file_append_variable(scratch, v.name, v.value, runtime::MatCompression::zlib);
                file.append(scratch);
            }
        }
        scratch = {};
        bytes = file.read_all();
        file.remove();
    }
    // The stream of what was read back: each kept element's blocks where the
    // file holds its bytes, the bytes between them compressed now.
    const std::span<const std::uint8_t> all = bytes.view<std::uint8_t>().span();
    std::deque<Bzip2Piece> fresh;
    std::vector<const Bzip2Piece*> pieces;
    std::size_t at = 0;
    for (const auto& k : kept) {
        const std::vector<std::uint8_t>& b = k.element->bytes;
        if (k.offset + b.size() > all.size() || std::memcmp(all.data() + k.offset, b.data(), b.size()) != 0) continue;
        if (k.offset > at) pieces.push_back(&fresh.emplace_back(all.subspan(at, k.offset - at)));
        for (const auto& chunk : k.element->chunks) pieces.push_back(chunk.get());
        at = k.offset + b.size();
    }
    if (at < all.size()) pieces.push_back(&fresh.emplace_back(all.subspan(at)));
    const std::vector<std::uint8_t> zip = bzip2_join(pieces);
    kept.clear();
    bytes = Value();
    return Value::text(mime_encode(zip));
}

void print_line(const Value& text) {
    if (text.empty()) return;
    const std::string s = text.to_string();
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

// The record as a struct display: one "name: text" line per field, names
// right-aligned.
void print_record(const Value& record) {
    std::size_t width = 0;
    for (const auto& name : record.field_names()) width = std::max(width, name.size());
    for (std::size_t f = 0; f < record.num_fields(); ++f) {
        const std::string& name = record.field_names()[f];
        const Value& v = record.field_at(f);
        std::string line(width - name.size() + 4, ' ');
        line += name;
        line += ": ";
        if (v.is_char()) {
            line += '\'';
            line += v.to_string();
            line += '\'';
        } else {
            line += variable_disp(v);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
}

}  // namespace

LasterrorParts lasterror_message_parse(const Value& lasterror_str) {
    std::u16string s = lasterror_str.is_char() ? lasterror_str.to_u16string() : std::u16string();
    const std::u16string_view header = u"Error using ==>";
    bool shortened = false;
    if (s.size() > header.size() && std::u16string_view(s).substr(0, header.size()) == header) {
        const std::size_t lf = s.find(u'\n');
        // A header without a line feed cannot be split off: the whole text is the message.
        if (lf == std::u16string::npos) return {Value::text16(s), empty_text()};
        s.erase(0, lf + 1);
        shortened = true;
    }
    const std::size_t lf = s.find(u'\n');
    if (lf == std::u16string::npos) {
        return {shortened ? Value::text16(s) : lasterror_str, empty_text()};
    }
    return {Value::text16(std::u16string_view(s).substr(0, lf)), Value::text16(std::u16string_view(s).substr(lf + 1))};
}

Value error_init(const Value& function_name) {
    runtime::clear_last_error_text();
    std::u16string identifier = function_name.is_char() ? function_name.to_u16string() : std::u16string();
    identifier += u"01:system";
    return Value::make_struct({
        {"lasterror_message", Value::text("Unknown error")},
        {"lasterror_stack_trace", empty_text()},
        {"lasterror_identifier", Value::text16(identifier)},
        {"crash_date_time_str", empty_text()},
        {"function_name", function_name},
        {"context_str", empty_text()},
    });
}

Value error_clear(const Value& error_struct) {
    Value out = error_struct;
    out.set_field("lasterror_message", empty_text());
    out.set_field("lasterror_identifier", empty_text());
    return out;
}

Value error_struct_update(const Value& error_struct, const Value& varargin_cell) {
    runtime::Frame frame("error_struct_update");
    const runtime::LastError last = runtime::last_error();
    const Value lasterror_struct = Value::make_struct({
        {"message", text_or_empty(last.text)},
        {"identifier", text_or_empty(last.identifier)},
    });
    const LasterrorParts parts = lasterror_message_parse(lasterror_struct.field("message"));
    Value out = error_struct;
    out.set_field("lasterror_message", parts.lasterror_message);
    out.set_field("lasterror_stack_trace", parts.stack_trace);
    out.set_field("lasterror_identifier", lasterror_struct.field("identifier"));
    out.set_field("crash_date_time_str", Value::text(runtime::local_time_string()));
    const Value working_directory_str = parameter_get("working_directory");

    try {
        const DumpVariable variables[] = {
            {"calmodel_handle", global(Global::calmodel_handle), {}},
            {"calmodel_list", global(Global::calmodel_list), Global::calmodel_list},
            {"error_struct", out, {}},
            {"globalRfProperties", global(Global::globalRfProperties), Global::globalRfProperties},
            {"lasterror_struct", lasterror_struct, {}},
            {"parameter_list", global(Global::parameter_list), Global::parameter_list},
            {"pattern_table_smoothed_cache", global(Global::pattern_table_smoothed_cache),
             Global::pattern_table_smoothed_cache},
            {"site_survey_handle", global(Global::site_survey_handle), {}},
            {"site_survey_list", global(Global::site_survey_list), Global::site_survey_list},
            {"varargin_cell", varargin_cell, {}},
            {"working_directory_str", working_directory_str, {}},
        };
        out.set_field("context_str", crash_dump_text(variables, dump_directory(working_directory_str)));
    } catch (...) {
        runtime::record_exception(std::current_exception());
        const std::string notice = "Unexpected error while creating context string: " + runtime::last_error().text;
        out.set_field("context_str", Value::text(notice));
        disp_debug(0, notice);
    }

    if (disp_debug() >= 1) {
        runtime::warning("error_impl99:system", "Creating an error: further details below");
        print_line(out.field("lasterror_message"));
        print_line(out.field("lasterror_stack_trace"));
        print_record(out);
    }
    return out;
}

Value error_update(const Value& error_struct, const Value& varargin_cell) {
    return error_struct_update(error_struct, varargin_cell);
}

Value error_impl(const Value& method_str, const Value& in1, const Value& in2) {
    runtime::Frame frame("error_impl");
    const std::u16string m = method_str.is_char() ? method_str.to_u16string() : std::u16string();
    if (m == u"init") return error_init(in1);
    if (m == u"update") return error_update(in1, in2);
    if (m == u"clear") return error_clear(in1);
    return Value();
}

}  // namespace halqon::bridge
