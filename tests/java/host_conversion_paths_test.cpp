// The two ways across the host door, one crossing per value (the host layer's
// codec) and one host call per object, on one table of values and of broken
// host objects: both must give the same host objects, the same values bit for
// bit, and the same failures with the same messages. The JVM runs in this
// process with -Xcheck:jni; ctest fails the run on any JNI warning it prints.
#include <gtest/gtest.h>
#include <jni.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_classes.hpp"
#include "host/host_conversion.hpp"
#include "runtime/parallel.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::host::Failure;
using halqon::runtime::ClassId;
using halqon::runtime::Dims;
using halqon::runtime::Value;
namespace host = halqon::host;

// Belongs to the thread that ran SetUp, since a JNIEnv is valid only on its own thread. Code that
// runs on other threads gets its own pointer as a parameter e.
JNIEnv* env = nullptr;

// googletest runs SetUp once before the first test. One JVM serves the whole run, because a
// process cannot create a second one after the first.
class Jvm : public ::testing::Environment {
public:
    void SetUp() override {
        // The option below keeps a raw pointer into this string, so the string is static and
        // outlives the call. The colon is the Unix separator between the two jars.
        static std::string class_path = std::string("-Djava.class.path=") + HALQON_JAR + ":" + HALQON_FIELD_BY_FIELD_JAR;
        JavaVMOption options[] = {{class_path.data(), nullptr},
                                  {const_cast<char*>("-Xcheck:jni"), nullptr},
                                  {const_cast<char*>("-Xmx1g"), nullptr}};
        // Zeroing the struct leaves ignoreUnrecognized false, so creation fails on an option the
        // JVM does not know instead of silently running without it.
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_10;
        args.nOptions = std::size(options);
        args.options = options;
        JavaVM* vm = nullptr;
        ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);
        // Needs the live env from the line above and must come before any conversion, because the
        // conversions use the ids it looks up.
        const Failure f = host::initializeStaticIds(env);
        ASSERT_FALSE(f) << *f;
        // Without the codec the tests could end up comparing the per-object way with itself and
        // pass without testing anything.
        ASSERT_NE(host::bulk_codec(), nullptr) << "the host layer's codec was not found";
    }
};
// The initializer runs before main, so the environment is registered in time. googletest takes
// ownership of the object and deletes it.
const auto* const jvm = ::testing::AddGlobalTestEnvironment(new Jvm);

// Class, shape, complexity, field names and every stored bit.
bool same_bits(const Value& a, const Value& b, std::string& why) {
    // These checks come first because the code below relies on them: it walks both values with a's
    // element count and reads b's imaginary part whenever a is complex.
    if (a.class_id() != b.class_id() || !(a.dims() == b.dims()) || a.is_complex() != b.is_complex()) {
        why = std::string(a.class_name()) + a.dims().to_string() + " against " + std::string(b.class_name()) +
              b.dims().to_string();
        return false;
    }
    const std::size_t n = a.numel();
    switch (a.class_id()) {
        case ClassId::Cell:
            for (std::size_t k = 0; k < n; ++k) {
                // Each level puts its index in front, so the text reads from the outside in. A
                // difference in element 2 of the cell at element 0 gives "{0} {2} data bits
                // differ", counting from zero.
                if (!same_bits(a.cell_at(k), b.cell_at(k), why)) return (why = "{" + std::to_string(k) + "} " + why), false;
            }
            return true;
        case ClassId::Struct:
            if (a.field_names() != b.field_names()) return (why = "field names differ"), false;
            // Elements without fields hold nothing, however many there are.
            for (std::size_t e = 0; a.num_fields() > 0 && e < n; ++e) {
                for (std::size_t f = 0; f < a.num_fields(); ++f) {
                    if (!same_bits(a.field_at(f, e), b.field_at(f, e), why)) {
                        why = "(" + std::to_string(e) + ")." + a.field_names()[f] + " " + why;
                        return false;
                    }
                }
            }
            return true;
        default: break;
    }
    // An empty array may have no storage at all, and memcmp must not be given a null pointer even
    // for zero bytes.
    if (n == 0) return true;
    // The type_identity argument only carries the element type into the lambda. memcmp is used
    // because == would call a NaN different from itself and -0.0 equal to 0.0; here the NaN
    // payload and the sign of zero both count.
    const auto same = [&]<class T>(std::type_identity<T>) {
        bool ok = std::memcmp(a.view<T>().data(), b.view<T>().data(), n * sizeof(T)) == 0;
        if (a.is_complex()) ok = ok && std::memcmp(a.imag_view<T>().data(), b.imag_view<T>().data(), n * sizeof(T)) == 0;
        return ok;
    };
    bool ok = false;
    switch (a.class_id()) {
        case ClassId::Double: ok = same(std::type_identity<double>{}); break;
        case ClassId::Char: ok = same(std::type_identity<char16_t>{}); break;
        case ClassId::Int8: ok = same(std::type_identity<std::int8_t>{}); break;
        default: why = "unexpected class"; return false;
    }
    if (!ok) why = "data bits differ";
    return ok;
}

double bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// Element i, in storage order, is i * step - 3, so a step of 0.5 gives -3, -2.5, -2 and so on.
// Neighbours differ for any step but 0, so swapped elements show up.
Value ramp(const Dims& dims, double step) {
    std::vector<double> v(dims.numel());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = double(i) * step - 3;
    return Value::from_vector<double>(dims, std::move(v));
}

// depth counts the 1x1 cells around the scalar 7, so nested(99) has 100 levels when the scalar
// itself is counted.
Value nested(std::size_t depth) {
    Value v = Value::scalar(7);
    for (std::size_t k = 0; k < depth; ++k) v = Value::cell_row({v});
    return v;
}

Value struct_of_fields(std::size_t nf, std::size_t elems, std::size_t name_length = 0) {
    std::vector<std::string> names;
    for (std::size_t f = 0; f < nf; ++f) {
        std::string name = "f" + std::to_string(f);
        // The padding goes after the number, so long names stay distinct: f0xxx, f1xxx. Names
        // already long enough are left as they are.
        if (name_length > name.size()) name += std::string(name_length - name.size(), 'x');
        names.push_back(std::move(name));
    }
    Value s = Value::struct_array(Dims(1, elems), names);
    for (std::size_t e = 0; e < elems; ++e) {
        // Only fields 0, 7, 14 and so on are set; the others keep what struct_array put there.
        // With 150 fields that is 22 set fields per element, each holding its own field and
        // element number.
        for (std::size_t f = 0; f < nf; f += 7) s.set_field_at(f, Value::row({double(f), double(e)}), e);
    }
    return s;
}

// A survey dataset in element form: n samples of mixed fields.
Value samples(std::size_t n) {
    const std::vector<std::string> fields = {"dataset_id", "ap_mac_address", "ap_xyz_ft", "ap_rssi_dbm", "tags"};
    Value s = Value::struct_array(Dims(n, 1), fields);
    for (std::size_t e = 0; e < n; ++e) {
        const double x = double(e);
        s.set_field_at(0, Value::scalar(x), e);
        // e % 100 gives one or two digits, so the texts differ in length from one sample to the
        // next.
        s.set_field_at(1, Value::text("00:11:22:33:44:" + std::to_string(e % 100)), e);
        s.set_field_at(2, Value::row({x, -x, 0.5}), e);
        s.set_field_at(3, Value::scalar(-60 - double(e % 30)), e);
        // Elements 0, 3, 6 and so on hold a 1x2 cell and the rest a 0x0 cell, so this one field
        // mixes empty and filled containers.
        s.set_field_at(4, e % 3 ? Value::cell(0, 0) : Value::cell_row({Value::text("a"), Value::scalar(x)}), e);
    }
    return s;
}

// Outlines as contour tracing gives them: small k x 2 slices of one block,
// taken out of storage order, far more than the writer looks ahead, between
// shared tags; some empty, one large enough to cross by reference. As a struct
// array, or (cell) as a column of cells with texts between them.
Value shuffled_outlines(std::size_t n, bool cell) {
    std::mt19937 rng(5);
    std::vector<std::size_t> rows(n), begin(n);
    std::vector<double> data;
    for (std::size_t k = 0; k < n; ++k) {
        // Outlines 7, 57, 107 and so on have no rows. Outline 300 has 1500 rows, hence 3000
        // numbers, well past the 1024 at which the table below expects arrays to cross by
        // reference. The others have 1 to 12 rows.
        rows[k] = k % 50 == 7 ? 0 : k == 300 ? 1500 : 1 + rng() % 12;
        begin[k] = data.size();
        // The whole part of a small outline's numbers is its own index: outline 2 starts 2,
        // 2.015625. A slice taken from the wrong place is therefore visible in the data.
        for (std::size_t i = 0; i < 2 * rows[k]; ++i) data.push_back(double(k) + double(i) / 64);
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    halqon::runtime::SliceBlock<double> block(std::move(data), n);
    const Value tags[] = {Value::scalar(0.5), Value::scalar(-1.5), Value::text("tag")};
    std::vector<Value> elems;
    for (const std::size_t k : order) {
        // The tag must be pushed before its outline, because struct_array takes the values element
        // by element in the order of its field names, index0 and then xy_pixel. The struct form
        // uses the two numeric tags; the cell form also uses the text.
        elems.push_back(tags[k % (cell ? 3 : 2)]);
        elems.push_back(block.make(begin[k], Dims(rows[k], 2)));
    }
    if (cell) return Value::cell_col(std::move(elems));
    return Value::struct_array(Dims(n, 1), {"index0", "xy_pixel"}, std::move(elems));
}

struct Case {
    std::string name;
    Value value;
};

std::vector<Case> table() {
    // Three NaNs that an ordinary comparison cannot tell apart: a quiet one with a payload, a
    // signalling one with the quiet bit clear, and one with the sign bit set. They catch a path
    // that changes a double's bits instead of copying them.
    const double qnan_payload = bits(0x7FF8000000000123ULL);
    const double snan = bits(0x7FF0000000000001ULL);
    const double neg_nan = bits(0xFFF8000000000000ULL);
    const double nz = -0.0;
    std::vector<Case> t = {
        {"double scalar", Value::scalar(2.5)},
        {"double NaNs and negative zero",
         Value::matrix(2, 3, {qnan_payload, snan, neg_nan, nz, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min()})},
        {"complex NaNs and negative zero", Value::from_vector<double>(Dims(1, 3), {nz, snan, 1}, {qnan_payload, nz, -nz})},
        {"double 2x3x4", ramp(Dims{2, 3, 4}, 0.5)},
        {"double 1x1x1x2", ramp(Dims{1, 1, 1, 2}, 1)},
        {"double 0x0", Value()},
        {"double 0x5", Value::zeros(ClassId::Double, Dims(0, 5))},
        {"double 1x0", Value::zeros(ClassId::Double, Dims(1, 0))},
        {"complex 0x3", Value::zeros(ClassId::Double, Dims(0, 3), true)},
        {"double 3x0x2", Value::zeros(ClassId::Double, Dims{3, 0, 2})},
        {"double 1023 elements, inline", ramp(Dims(1, 1023), 0.25)},
        {"double 1024 elements, by reference", ramp(Dims(1024, 1), 0.25)},
        {"double 1000x1000", ramp(Dims(1000, 1000), 0.25)},
        {"complex 40x40", Value::from_vector<double>(Dims(40, 40), std::vector<double>(1600, nz),
                                                     std::vector<double>(1600, snan))},
        {"int8 row", Value::from_vector<std::int8_t>(Dims(1, 4), {-128, -1, 0, 127})},
        {"int8 complex 2x1x2", Value::from_vector<std::int8_t>(Dims{2, 1, 2}, {1, 2, 3, 4}, {-5, 6, -7, 8})},
        {"int8 0x4", Value::zeros(ClassId::Int8, Dims(0, 4))},
        {"int8 3000, by reference", Value::from_vector<std::int8_t>(Dims(3000, 1), std::vector<std::int8_t>(3000, -3))},
        {"int8 complex 2000", Value::from_vector<std::int8_t>(Dims(1, 2000), std::vector<std::int8_t>(2000, 9),
                                                              std::vector<std::int8_t>(2000, -9))},
        {"char text", Value::text("AP-1 on floor 2")},
        {"char 2x3", Value::from_vector<char16_t>(Dims(2, 3), {u'a', u'b', u'c', u'd', u'e', u'f'})},
        {"char codes above 127 and 255",
         Value::from_vector<char16_t>(Dims(1, 6), {char16_t(128), char16_t(255), char16_t(256), char16_t(0x20AC),
                                                   char16_t(0xFFFF), char16_t(0)})},
        {"char 0x0", Value::empty_of(ClassId::Char)},
        {"char 1x0", Value::zeros(ClassId::Char, Dims(1, 0))},
        {"char 2x2x2", Value::zeros(ClassId::Char, Dims{2, 2, 2})},
        {"char 5000", Value::text(std::string(5000, 'q'))},
        {"cell 0x0", Value::cell(0, 0)},
        {"cell 0x1", Value::cell(0, 1)},
        {"cell 1x2x2", [] {
             Value c = Value::cell(Dims{1, 2, 2});
             // Only the last of the four cells is set, so the value has to land at linear index 3
             // of a three-dimensional shape with default cells before it.
             c.set_cell(3, Value::text("last"));
             return c;
         }()},
        {"nested cells", Value::cell_row({Value::cell_row({Value::scalar(1), Value::cell(0, 0)}), Value::text("x")})},
        {"nested 100 deep", nested(99)},
        {"struct without fields", Value::make_struct(std::vector<Value::Field>{})},
        {"struct 0x1 with fields", Value::struct_array(Dims(0, 1), {"a", "b"})},
        {"struct 3x0 without fields", Value::struct_array(Dims(3, 0), {})},
        {"struct 2x2 without fields", Value::struct_array(Dims(2, 2), {})},
        {"nested structs", Value::make_struct({{"list", samples(3)},
                                               {"inner", Value::make_struct({{"xyz", ramp(Dims(2, 3), 1)},
                                                                             {"name", Value::text("AP-1")}})}})},
        {"struct 2x1x2", [] {
             Value s = Value::struct_array(Dims{2, 1, 2}, {"v"});
             for (std::size_t e = 0; e < 4; ++e) s.set_field_at(0, Value::scalar(double(e)), e);
             return s;
         }()},
        {"samples 2000x1", samples(2000)},
        {"outlines in shuffled slices", shuffled_outlines(700, false)},
        {"cell of shuffled slices", shuffled_outlines(400, true)},
        // Shapes of one rank one after another, and shapes on both sides of
        // those the host's arrays share.
        {"shapes of one rank and at the edges",
         Value::cell_row({ramp(Dims{2, 3, 4}, 1), ramp(Dims{4, 3, 2}, 2), ramp(Dims{1, 1, 2}, 1), ramp(Dims{2, 2, 2}, 1),
                          ramp(Dims(255, 3), 1), ramp(Dims(256, 3), 1), ramp(Dims(255, 4), 1), ramp(Dims(3, 4), 1),
                          ramp(Dims(0, 3), 1), ramp(Dims(3, 0), 1), Value::text("x"), ramp(Dims(1, 1), 1),
                          Value::zeros(ClassId::Char, Dims(255, 3)), Value::zeros(ClassId::Int8, Dims(256, 1))})},
        {"70000 fields", struct_of_fields(70000, 1)},
        {"150 fields in 3 elements", struct_of_fields(150, 3)},
        {"names of 65535 characters", struct_of_fields(3, 2, 65535)},
        {"names of 70000 characters", struct_of_fields(2, 1, 70000)},
        {"name in modified UTF-8", Value::make_struct({{"caf\xC3\xA9", Value::scalar(1)},
                                                       {std::string("nul\xC0\x80" "in"), Value::scalar(2)},
                                                       {"\xE2\x82\xAC", Value::scalar(3)}})},
        // Refused on the way out: the message must be the same both ways.
        {"logical", Value::logical(true)},
        {"uint8 inside", Value::cell_row({Value::scalar(1), Value::make_struct({{"img", Value::zeros(ClassId::UInt8, Dims(2, 2))}})})},
        {"logical deep inside",
         Value::cell_row({Value::make_struct({{"a", Value::scalar(1)}, {"flag", Value::cell_row({Value::logical(false)})}})})},
        {"name not modified UTF-8", Value::make_struct({{"ok", Value::scalar(1)}, {"bad\xFF", Value::scalar(2)}})},
        {"name with four-byte UTF-8", Value::make_struct({{"x\xF0\x9F\x98\x80", Value::scalar(1)}})},
        // Crosses out, refused on the way in.
        {"nested 101 deep", nested(101)},
    };
    return t;
}

// The id is looked up on Object, but CallBooleanMethod dispatches on the real class of the object,
// so the equals of the host array classes is what runs.
jmethodID equals_method() {
    static jmethodID m = [] {
        jclass object = env->FindClass("java/lang/Object");
        jmethodID id = env->GetMethodID(object, "equals", "(Ljava/lang/Object;)Z");
        env->DeleteLocalRef(object);
        return id;
    }();
    return m;
}

// Gives success a text of its own, so comparing two results also catches one way failing where the
// other succeeds.
std::string text(const Failure& f) { return f ? *f : std::string("(success)"); }

// Where two host objects differ in any field, through every class (the
// codec builds some of them by its own path, not the public constructors);
// empty when alike.
std::string field_by_field(JNIEnv* e, jobject a, jobject b) {
    static jclass cls = [e] {
        jclass local = e->FindClass("com/tumvek/halqon/fields/FieldByField");
        // A local reference would die with the frame of the case that first gets here. The global
        // one stays valid for later cases and may be used from other threads.
        jclass global = local ? static_cast<jclass>(e->NewGlobalRef(local)) : nullptr;
        if (local) e->DeleteLocalRef(local);
        return global;
    }();
    static jmethodID differs =
        cls ? e->GetStaticMethodID(cls, "differs", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/String;") : nullptr;
    // A class or method that was not found leaves a Java exception pending, which has to be
    // cleared before further JNI calls. The text returned makes the caller's comparison with ""
    // fail, so a lacking helper cannot pass as equality.
    if (!differs) {
        e->ExceptionClear();
        return "no field-by-field comparison";
    }
    auto d = static_cast<jstring>(e->CallStaticObjectMethod(cls, differs, a, b));
    if (e->ExceptionCheck()) {
        e->ExceptionClear();
        return "the field-by-field comparison threw";
    }
    if (!d) return "";
    const char* chars = e->GetStringUTFChars(d, nullptr);
    std::string out = chars ? std::string("fields differ at ") + chars : "fields differ";
    if (chars) e->ReleaseStringUTFChars(d, chars);
    e->DeleteLocalRef(d);
    return out;
}

// The host object from the per-object way and the one from the codec.
void compare_to_host(const Case& c, jobject& per_object) {
    SCOPED_TRACE(c.name);
    jobject bulk = nullptr;
    const Failure fa = host::m2jMxArray_per_object(env, c.value, per_object);
    EXPECT_FALSE(env->ExceptionCheck());
    // Cleared even after a failed expectation, so that an exception from one way cannot disturb
    // the other.
    env->ExceptionClear();
    const Failure fb = host::m2jMxArray(env, c.value, bulk);
    EXPECT_FALSE(env->ExceptionCheck());
    env->ExceptionClear();
    ASSERT_EQ(text(fa), text(fb));
    // Both ways refused with the same text, so there are no objects to compare.
    if (fa) return;
    ASSERT_NE(per_object, nullptr);
    ASSERT_NE(bulk, nullptr);
    const jboolean equal = env->CallBooleanMethod(per_object, equals_method(), bulk);
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_TRUE(equal) << "host objects differ";
    EXPECT_EQ(field_by_field(env, per_object, bulk), "");
    // Read back the one way both trust; equals does not tell NaNs apart.
    Value a, b;
    // Both objects are read by the same reader, so a difference found below comes from the way
    // they were built and not from the way they were read.
    const Failure ga = host::j2mMxArray_per_object(env, per_object, a);
    const Failure gb = host::j2mMxArray_per_object(env, bulk, b);
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(text(ga), text(gb));
    std::string why;
    EXPECT_TRUE(same_bits(a, b, why)) << why;
    env->DeleteLocalRef(bulk);
}

void compare_from_host(const std::string& name, jobject obj) {
    SCOPED_TRACE(name);
    Value a, b;
    const Failure fa = host::j2mMxArray_per_object(env, obj, a);
    // The pending state is saved before clearing, because the second conversion has to start
    // clean. The two ways must also agree on whether they leave an exception behind.
    const bool pending_a = env->ExceptionCheck();
    env->ExceptionClear();
    const Failure fb = host::j2mMxArray(env, obj, b);
    const bool pending_b = env->ExceptionCheck();
    env->ExceptionClear();
    ASSERT_EQ(text(fa), text(fb));
    EXPECT_EQ(pending_a, pending_b);
    std::string why;
    // Runs after a shared failure too, so both ways must leave their output value in the same
    // state when they refuse an object.
    EXPECT_TRUE(same_bits(a, b, why)) << why;
}

TEST(HostConversionPaths, TableCrossesAlikeBothWays) {
    for (const Case& c : table()) {
        // Each case gets its own local frame. Without it the references of the whole table would
        // pile up until the process ends.
        ASSERT_EQ(env->PushLocalFrame(16), 0);
        jobject obj = nullptr;
        compare_to_host(c, obj);
        if (obj) {
            compare_from_host(c.name, obj);
            // Where it crosses both ways, it comes back as it went, bit for bit.
            Value back;
            // A Failure that tests false means success, so objects refused on the way in are
            // skipped here. A value that is itself char is left out as well: char data is a byte
            // array on the host, and a code such as 0x20AC does not fit in a byte.
            if (!host::j2mMxArray(env, obj, back) && c.value.class_id() != ClassId::Char) {
                std::string why;
                EXPECT_TRUE(same_bits(c.value, back, why)) << c.name << ": " << why;
            }
        }
        env->PopLocalFrame(nullptr);
    }
}

TEST(HostConversionPaths, RefusedValuesNameTheirPath) {
    jobject obj = nullptr;
    Value v;
    for (const Case& c : table()) {
        // The row is found by its name. If it is renamed, v stays an empty double, the conversion
        // succeeds and the ASSERT_TRUE below fails.
        if (c.name == "logical deep inside") v = c.value;
    }
    const Failure f = host::m2jMxArray(env, v, obj);
    ASSERT_TRUE(f);
    // The path reads from the outside in and counts from zero: element 0 of the outer cell, field
    // flag of struct element 0, then element 0 of the cell in that field.
    EXPECT_EQ(*f, "m2jMxArray: m2jMxCellArray{0}: m2jMxArray: m2jMxStructArray(0).flag: m2jMxArray: "
                  "m2jMxCellArray{0}: m2jMxArray: Cannot convert Matlab logical");
    EXPECT_EQ(obj, nullptr);
}

// --- broken host objects -------------------------------------------------------

jclass mx_array_class() {
    // Held as a global reference because the test pops a local frame after every case, which would
    // free a local one.
    static jclass c = static_cast<jclass>(env->NewGlobalRef(env->FindClass("com/tumvek/halqon/mxarray/MxArray")));
    return c;
}

void set_object(jobject obj, const char* field, const char* sig, jobject v) {
    jclass cls = env->GetObjectClass(obj);
    // GetFieldID also searches the superclasses, so one helper reaches both shared fields and
    // those of the concrete class. It returns null for a wrong name or signature. The write
    // through JNI goes past the constructor's checks, which is how the inconsistent objects are
    // made.
    jfieldID id = env->GetFieldID(cls, field, sig);
    ASSERT_NE(id, nullptr) << field;
    env->SetObjectField(obj, id, v);
    env->DeleteLocalRef(cls);
}

// Used together with new dims to keep the two claims of size in agreement, or alone to make them
// disagree.
void set_linear(jobject obj, jint n) { env->SetIntField(obj, env->GetFieldID(mx_array_class(), "linearSize", "I"), n); }

jintArray ints(std::initializer_list<jint> v) {
    jintArray a = env->NewIntArray(jsize(v.size()));
    env->SetIntArrayRegion(a, 0, jsize(v.size()), v.begin());
    return a;
}

jobject to_host(const Value& v) {
    jobject obj = nullptr;
    const Failure f = host::m2jMxArray(env, v, obj);
    EXPECT_FALSE(f) << *f;
    return obj;
}

jobjectArray strings(std::initializer_list<const char*> names) {
    jclass string = env->FindClass("java/lang/String");
    jobjectArray a = env->NewObjectArray(jsize(names.size()), string, nullptr);
    jsize k = 0;
    for (const char* n : names) {
        // A null name is skipped, which leaves its slot null as NewObjectArray filled it. k still
        // advances, so the later names keep their positions.
        if (n) env->SetObjectArrayElement(a, k, env->NewStringUTF(n));
        ++k;
    }
    return a;
}

// breaks is a plain function pointer, so the lambdas in the table cannot capture anything and work
// through the global env and the helpers above.
struct Broken {
    std::string name;
    Value value;
    // Breaks the host object behind its constructor.
    void (*breaks)(jobject);
};

TEST(HostConversionPaths, BrokenHostObjectsFailAlike) {
    // The replacement arrays below have three slots for this cell and two for the struct after it,
    // matching the lengths of the originals, so those cases break the contents and not the count.
    const Value cell = Value::cell_row({Value::scalar(1), Value::text("ab"), Value::scalar(3)});
    const Value st = Value::make_struct({{"a", Value::scalar(1)}, {"b", Value::text("x")}});
    const Broken cases[] = {
        {"dims null", Value::scalar(1), [](jobject o) { set_object(o, "dims", "[I", nullptr); }},
        {"nine dims", Value::scalar(1), [](jobject o) { set_object(o, "dims", "[I", ints({1, 1, 1, 1, 1, 1, 1, 1, 2})); }},
        {"negative dims", Value::scalar(1), [](jobject o) { set_object(o, "dims", "[I", ints({2, -1, -3})); }},
        {"no dims", Value::scalar(1), [](jobject o) { set_object(o, "dims", "[I", ints({})); }},
        {"one dim", ramp(Dims(3, 1), 1), [](jobject o) { set_object(o, "dims", "[I", ints({3})); }},
        {"linear size off", Value::scalar(1), [](jobject o) { set_linear(o, 2); }},
        {"huge claim", Value::scalar(1), [](jobject o) {
             // 20000 x 20000 is 400000000, so dims and linearSize agree with each other and only
             // the one-element data array contradicts them. In "huge product" below, 65536 x 65536
             // is 2^32, which wraps to 0 in 32 bits.
             set_object(o, "dims", "[I", ints({20000, 20000}));
             set_linear(o, 400000000);
         }},
        {"huge product", Value::scalar(1), [](jobject o) { set_object(o, "dims", "[I", ints({65536, 65536})); }},
        {"pr null", ramp(Dims(2, 2), 1), [](jobject o) { set_object(o, "pr", "[D", nullptr); }},
        {"pr short", ramp(Dims(2, 2), 1), [](jobject o) { set_object(o, "pr", "[D", env->NewDoubleArray(3)); }},
        {"pr long", ramp(Dims(2, 2), 1), [](jobject o) { set_object(o, "pr", "[D", env->NewDoubleArray(30)); }},
        {"big pr short", ramp(Dims(2000, 1), 1), [](jobject o) { set_object(o, "pr", "[D", env->NewDoubleArray(1999)); }},
        {"pi null", Value::complex_scalar(1, 2), [](jobject o) { set_object(o, "pi", "[D", nullptr); }},
        {"pi on a real array", Value::scalar(1), [](jobject o) { set_object(o, "pi", "[D", env->NewDoubleArray(1)); }},
        {"char data null", Value::text("ab"), [](jobject o) { set_object(o, "data", "[B", nullptr); }},
        {"char data short", Value::text("abc"), [](jobject o) { set_object(o, "data", "[B", env->NewByteArray(2)); }},
        {"big char data short", Value::text(std::string(3000, 'z')),
         [](jobject o) { set_object(o, "data", "[B", env->NewByteArray(2999)); }},
        {"int8 imaginary short", Value::from_vector<std::int8_t>(Dims(1, 2), {1, 2}, {3, 4}),
         [](jobject o) { set_object(o, "im", "[B", env->NewByteArray(1)); }},
        {"int8 real null", Value::from_vector<std::int8_t>(Dims(1, 2), {1, 2}),
         [](jobject o) { set_object(o, "re", "[B", nullptr); }},
        {"cell element null", cell, [](jobject o) {
             set_object(o, "cells", "[Lcom/tumvek/halqon/mxarray/MxArray;", env->NewObjectArray(3, mx_array_class(), nullptr));
         }},
        {"cell claims more", cell, [](jobject o) {
             // 4000 x 4000 matches the linear size set next, while the array of cells still has
             // three entries.
             set_object(o, "dims", "[I", ints({4000, 4000}));
             set_linear(o, 16000000);
         }},
        {"cell holding itself", cell, [](jobject o) {
             // Every slot points back at the cell itself, so a reader without a limit on depth
             // would go down for ever.
             set_object(o, "cells", "[Lcom/tumvek/halqon/mxarray/MxArray;", env->NewObjectArray(3, mx_array_class(), o));
         }},
        {"struct field null", st, [](jobject o) {
             set_object(o, "values", "[Lcom/tumvek/halqon/mxarray/MxArray;", env->NewObjectArray(2, mx_array_class(), nullptr));
         }},
        {"struct names null", st, [](jobject o) { set_object(o, "fieldNames", "[Ljava/lang/String;", nullptr); }},
        {"struct name null", st,
         [](jobject o) { set_object(o, "fieldNames", "[Ljava/lang/String;", strings({"a", nullptr})); }},
        {"struct of many names, the first null", st, [](jobject o) {
             // The names array grows to 5000 null entries while the struct's values still number
             // two, and the first name already has to be refused.
             jclass string = env->FindClass("java/lang/String");
             set_object(o, "fieldNames", "[Ljava/lang/String;", env->NewObjectArray(5000, string, nullptr));
             env->DeleteLocalRef(string);
         }},
        {"struct names repeated", st,
         [](jobject o) { set_object(o, "fieldNames", "[Ljava/lang/String;", strings({"a", "a"})); }},
        {"struct name not a name", st,
         [](jobject o) { set_object(o, "fieldNames", "[Ljava/lang/String;", strings({"a", "b c"})); }},
        {"struct name unknown", st,
         [](jobject o) { set_object(o, "fieldNames", "[Ljava/lang/String;", strings({"a", "zz"})); }},
        {"struct name not ASCII", st,
         [](jobject o) { set_object(o, "fieldNames", "[Ljava/lang/String;", strings({"a", "b\xC3\xA9"})); }},
        {"struct claims more", st, [](jobject o) {
             set_object(o, "dims", "[I", ints({4000, 4000}));
             set_linear(o, 16000000);
         }},
        {"fieldless struct of two billion", Value::make_struct(std::vector<Value::Field>{}), [](jobject o) {
             // 65535 x 32767 is 2147385345, just below the largest jint, 2147483647, so the
             // product does not overflow. There are no values to contradict the claim, and a loop
             // over the elements would run two billion times.
             set_object(o, "dims", "[I", ints({65535, 32767}));
             set_linear(o, 65535 * 32767);
         }},
        {"struct holding itself", st, [](jobject o) {
             // Both fields lead back to the struct. A reader that went on after the first failure
             // would double its work at each level, so it has to stop at once as well as limit its
             // depth.
             set_object(o, "values", "[Lcom/tumvek/halqon/mxarray/MxArray;", env->NewObjectArray(2, mx_array_class(), o));
         }},
    };
    for (const Broken& c : cases) {
        // Twice the room of the other tests' frames, because the breakers create arrays, strings
        // and class references of their own.
        ASSERT_EQ(env->PushLocalFrame(32), 0);
        jobject obj = to_host(c.value);
        ASSERT_NE(obj, nullptr);
        c.breaks(obj);
        // A breaker that used a wrong field name would leave an exception pending, and the
        // conversions would then fail for a reason that has nothing to do with the case.
        ASSERT_FALSE(env->ExceptionCheck()) << c.name;
        // Broken inside a cell, so that the path is named too.
        jobject outer = to_host(Value::cell_row({Value::scalar(0), Value()}));
        jmethodID set_cell = host::host_method(host::HostMethod::CellSetCell);
        // Replaces the empty double at index 1, counting from zero, with the broken object, so the
        // failure has to name a path through the cell.
        env->CallVoidMethod(outer, set_cell, 1, obj);
        ASSERT_FALSE(env->ExceptionCheck());
        compare_from_host(c.name, obj);
        compare_from_host(c.name + " inside a cell", outer);
        env->PopLocalFrame(nullptr);
    }
}

// A random tree of the classes that cross both ways: small and edge-sized
// arrays (1023 and 1024 elements), NaN payloads, empty shapes, nested cells and
// struct arrays.
Value random_value(std::mt19937_64& rng, int depth) {
    const auto pick = [&](std::uint64_t n) { return std::size_t(rng() % n); };
    // Each side is 0 to 3, so 7 of the 16 possible shapes are empty and a container has at most 9
    // elements.
    const Dims shape(pick(4), pick(4));
    // Below depth 3 only the first three cases can be drawn. They do not recurse, so every tree
    // ends.
    switch (depth > 3 ? pick(3) : pick(6)) {
        case 0: {
            const bool cplx = pick(4) == 0;
            std::vector<double> re(shape.numel()), im(cplx ? shape.numel() : 0);
            // About four numbers in five are multiples of 1/8 between -125 and 125. The rest are
            // raw 64-bit patterns, which can be NaNs with any payload, infinities or denormals.
            for (double& x : re) x = pick(5) ? double(std::int64_t(rng() % 2001) - 1000) / 8 : bits(rng());
            for (double& x : im) x = bits(rng());
            return Value::from_vector<double>(shape, std::move(re), std::move(im));
        }
        case 1: {
            std::string text(pick(30), ' ');
            // Codes 32 to 126 fit in one byte, so unlike some chars of the table these texts must
            // come back exactly.
            for (char& c : text) c = char(32 + pick(95));
            return Value::text(text);
        }
        case 2: {
            std::vector<std::int8_t> v(shape.numel());
            for (auto& x : v) x = std::int8_t(rng());
            return Value::from_vector<std::int8_t>(shape, std::move(v));
        }
        case 3: {
            Value c = Value::cell(shape);
            for (std::size_t k = 0; k < c.numel(); ++k) c.set_cell(k, random_value(rng, depth + 1));
            return c;
        }
        case 4: {
            std::vector<std::string> names;
            // Counts down, so three fields are named f3, f2, f1. The names are not in sorted
            // order, and a path that sorted them would be noticed.
            for (std::size_t f = pick(4); f > 0; --f) names.push_back("f" + std::to_string(f));
            Value s = Value::struct_array(shape, names);
            for (std::size_t e = 0; e < s.numel(); ++e)
                for (std::size_t f = 0; f < names.size(); ++f) s.set_field_at(f, random_value(rng, depth + 1), e);
            return s;
        }
        // Lengths 1022 to 1025 lie on both sides of the step from inline data to data by reference
        // at 1024.
        default: return ramp(Dims(1, 1022 + pick(4)), 0.5);
    }
}

// The two ways on random trees, each compared bit for bit with the other and
// with where it started.
TEST(HostConversionPaths, RandomTreesCrossAlike) {
    // A constant seed makes tree number i the same in every run, so the number in a failure
    // message is enough to find it again.
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 400; ++i) {
        const Case c{"random tree " + std::to_string(i), random_value(rng, 0)};
        ASSERT_EQ(env->PushLocalFrame(16), 0);
        jobject obj = nullptr;
        compare_to_host(c, obj);
        if (obj) {
            compare_from_host(c.name, obj);
            Value back;
            const Failure f = host::j2mMxArray(env, obj, back);
            // Stricter than the table test: random_value makes only classes that cross both ways,
            // so a refusal is a failure here and not a case to skip.
            EXPECT_FALSE(f) << c.name << ": " << text(f);
            std::string why;
            EXPECT_TRUE(same_bits(c.value, back, why)) << c.name << ": " << why;
        }
        env->PopLocalFrame(nullptr);
    }
}

// Runs body(e, id, failure) on n attached host threads at once; each
// thread's failure text must stay empty.
void on_attached_threads(int n, const std::function<void(JNIEnv*, int, std::string&)>& body) {
    JavaVM* vm = nullptr;
    ASSERT_EQ(env->GetJavaVM(&vm), JNI_OK);
    // Sized before the first thread starts, so the references the threads hold stay valid. Each
    // thread writes to its own slot, which needs no lock, and the slots are read after the joins.
    std::vector<std::string> failures(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int id = 0; id < n; ++id) {
        // id is captured by value because the loop goes on changing its own. The rest can go by
        // reference, since the threads are joined before this function returns.
        threads.emplace_back([&, id] {
            std::string& failure = failures[static_cast<std::size_t>(id)];
            JNIEnv* e = nullptr;
            if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) {
                failure = "cannot attach";
                return;
            }
            body(e, id, failure);
            // JNI requires a thread to detach before it ends. Detaching also releases the local
            // references it still holds.
            vm->DetachCurrentThread();
        });
    }
    for (auto& t : threads) t.join();
    for (int id = 0; id < n; ++id) EXPECT_EQ(failures[static_cast<std::size_t>(id)], "") << "thread " << id;
}

// v to the host and back on e, in a local frame of its own: "" when it comes
// back with the same bits, else what went wrong.
std::string round_trip_failure(JNIEnv* e, const Value& v) {
    // An attached native thread has no Java caller whose return would free its local references,
    // so repeated calls in one thread need this frame.
    e->PushLocalFrame(16);
    jobject obj = nullptr;
    Value back;
    std::string why;
    if (const Failure f = host::m2jMxArray(e, v, obj)) {
        why = "to the host: " + *f;
    } else if (const Failure g = host::j2mMxArray(e, obj, back)) {
        why = "from the host: " + *g;
    } else if (!same_bits(v, back, why) && why.empty()) {
        why = "not the same bits";
    }
    // Clears whatever a failed conversion left pending, so that the next call on this thread
    // starts clean.
    e->ExceptionClear();
    e->PopLocalFrame(nullptr);
    return why;
}

// The codec's tape grows while it is written, and each node's marks and sizes
// are written after one check for room. A fresh thread starts with a fresh
// tape of 64 KB: a lead text of every length from 0 to 127 then puts the
// nodes after it at every offset from the tape's end, each kind of them in
// turn, so a node that writes more than it made room for fails here.
TEST(HostConversionPaths, NodesCrossTheTapesEndAnywhere) {
    for (std::size_t lead = 0; lead < 128; ++lead) {
        std::vector<Value> elems = {Value::text(std::string(lead, 'p'))};
        // Each round adds six nodes and the size is tested between rounds, so 434 rounds after the
        // lead text give 2605 elements.
        for (std::size_t k = 0; elems.size() < 2600; ++k) {
            elems.push_back(Value::scalar(double(k)));
            elems.push_back(Value::text(std::string(k % 5, 'q')));
            elems.push_back(Value::row({double(k), -0.0, 3}));
            elems.push_back(Value::complex_scalar(double(k), -1));
            elems.push_back(Value::zeros(ClassId::Int8, Dims(1, k % 3)));
            elems.push_back(Value::empty_of(ClassId::Double, Dims(0, 1)));
        }
        const Value v = Value::cell_col(std::move(elems));
        SCOPED_TRACE("lead text of " + std::to_string(lead));
        // One new thread for each lead length. A thread used again would keep the tape it has
        // already grown, and the end would no longer be met at the small offsets.
        on_attached_threads(1, [&](JNIEnv* e, int, std::string& failure) { failure = round_trip_failure(e, v); });
    }
}

// The door calls one conversion at a time, but the conversions themselves may
// run on several threads at once: each thread's values come back whole, their
// tapes (of sizes that differ call by call) never sharing bytes.
TEST(HostConversionPaths, ThreadsConvertAtOnce) {
    on_attached_threads(6, [](JNIEnv* e, int id, std::string& failure) {
        for (int i = 0; i < 60 && failure.empty(); ++i) {
            // Sizes go up and down from call to call: in thread 0, call 3 has 2932 elements and
            // call 4 has 909. A short value therefore follows a long one, and left-over bytes
            // would show.
            const std::size_t n = 1 + std::size_t(id * 131 + i * 977) % 3000;
            std::vector<Value> elems;
            for (std::size_t k = 0; k < n; ++k) {
                // The values tell whose they are: thread 2, call 3, element 4 is 203004, and its
                // texts are made of the letter c. A call adds at most 61999 to id * 100000, so the
                // numbers of two threads do not overlap.
                elems.push_back(k % 3 ? Value::scalar(double(id * 100000 + i * 1000) + double(k))
                                      : Value::text(std::string(1 + k % 40, char('a' + id))));
            }
            const std::string why = round_trip_failure(e, Value::cell_col(std::move(elems)));
            if (!why.empty()) failure = "call " + std::to_string(i) + ": " + why;
        }
    });
}

// --- large containers, decoded in runs side by side --------------------------

// A container of 32768 values or more carries a table of where each run of
// 8192 values starts on the tape (and how many by-reference arrays precede
// it), so that runs are written and decoded side by side. n values of every
// kind, with by-reference arrays and nested containers scattered through the
// runs, and (nest) one element that is itself such a container.
Value many_values(std::size_t n, std::uint64_t seed, bool nest) {
    std::mt19937_64 rng(seed);
    std::vector<Value> elems;
    elems.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Cases 0 to 4 come up about once in 97 values each, roughly 340 times in 32768, so a run
        // of 8192 holds about 85 of each kind among the small texts and matrices of the default
        // case.
        switch (rng() % 97) {
            case 0: elems.push_back(ramp(Dims(1024 + rng() % 600, 1), 0.5)); break;
            case 1: elems.push_back(Value::from_vector<std::int8_t>(Dims(1, 1100), std::vector<std::int8_t>(1100, -7))); break;
            case 2: elems.push_back(Value::cell_row({Value::scalar(double(k)), ramp(Dims(1, 2000), 1)})); break;
            case 3: elems.push_back(Value::make_struct({{"a", Value::text("run")}, {"b", Value::scalar(-0.0)}})); break;
            case 4: elems.push_back(Value::from_vector<double>(Dims(1, 2), {bits(rng()), 1}, {bits(rng()), -0.0})); break;
            default:
                if (rng() % 3 == 0) {
                    elems.push_back(Value::text(std::string(rng() % 9, char('a' + k % 26))));
                } else {
                    elems.push_back(ramp(Dims(rng() % 6, 2), double(k)));
                }
        }
    }
    // Replaced after the loop, so the random sequence for the other elements does not depend on
    // nest. With n = 100000 this is element 33333, inside the fifth run, and its 33000 values are
    // enough for a table of its own.
    if (nest) elems[n / 3] = many_values(33000, seed + 1, false);
    return Value::cell_col(std::move(elems));
}

// Outlines as a struct array of n elements and 2 fields, inside a 1x1 struct
// inside a 1x1 cell, as the contour request returns them.
Value outlines_result(std::size_t n) {
    return Value::cell_row({Value::make_struct({{"image_contour", shuffled_outlines(n, false)},
                                                {"time_elapsed_sec", Value::scalar(0.5)}})});
}

// The codec alone must take the value (no quiet fall back to the per-object
// way), and give what the per-object way gives, bit for bit.
std::string codec_matches(JNIEnv* e, const Value& v) {
    e->PushLocalFrame(16);
    std::string failure;
    // bulk comes from the codec and reference from the per-object way. Both are read back per
    // object, so this function tests the codec on the way to the host only.
    jobject bulk = nullptr, reference = nullptr;
    Value a, b;
    std::string why;
    // Unlike the calls that return a Failure, this one returns true when it succeeded.
    if (!host::m2jMxArray_codec_only(e, v, bulk) || e->ExceptionCheck()) {
        failure = "the codec did not take the value";
    } else if (const Failure f = host::m2jMxArray_per_object(e, v, reference)) {
        failure = "per object: " + *f;
    } else if (!e->CallBooleanMethod(reference, equals_method(), bulk) || e->ExceptionCheck()) {
        failure = "host objects differ";
    } else if (std::string d = field_by_field(e, reference, bulk); !d.empty()) {
        failure = d;
    } else if (host::j2mMxArray_per_object(e, bulk, a) || host::j2mMxArray_per_object(e, reference, b)) {
        failure = "cannot read back";
    } else if (!same_bits(a, b, why) || !same_bits(v, a, why)) {
        // same_bits has filled in where the bits differ, either between the two host objects or
        // between the codec's object and the value it started from.
        failure = why;
    }
    e->ExceptionClear();
    e->PopLocalFrame(nullptr);
    return failure;
}

TEST(HostConversionPaths, LargeContainersCrossInRuns) {
    // Sizes around the limits: 32767 is one short of a table, 32768 is exactly four runs, and 5 *
    // 8192 + 1 ends in a run of one value. The outlines count two values per element, so 16384
    // elements reach 32768 exactly and 50001 give 100002, twelve full runs and part of another.
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"cell of 32767 values, no table", many_values(32767, 1, false)},
        {"cell of 32768 values, four runs", many_values(32768, 2, false)},
        {"cell of five runs and one value", many_values(5 * 8192 + 1, 3, false)},
        {"cell of 100000 values with a large cell inside", many_values(100000, 4, true)},
        {"outlines, 16384 elements of 2 fields", outlines_result(16384)},
        {"outlines, 50001 elements of 2 fields", outlines_result(50001)},
    };
    for (const auto& c : cases) {
        for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
            // Lasts for one pass of the loop. The same value is written with one worker and with
            // four, and both must match the per-object result.
            const halqon::runtime::WorkerCountOverride count(workers);
            EXPECT_EQ(codec_matches(env, c.value), "") << c.name << ", " << workers << " workers";
        }
    }
}

// Host threads converting large containers at once share the decoding
// threads and the writer's workers; each gets its own value back.
TEST(HostConversionPaths, ThreadsConvertLargeContainersAtOnce) {
    on_attached_threads(4, [](JNIEnv* e, int id, std::string& failure) {
        for (int i = 0; i < 3 && failure.empty(); ++i) {
            // The sizes run from 40000 to 50557, so every value is large enough to be split into
            // runs. The seeds differ by thread and call, so data from another thread would not
            // match, and the middle call also nests a large container.
            const Value v = many_values(40000 + std::size_t(id * 3001 + i * 777), std::uint64_t(100 * id + i), i == 1);
            const std::string f = codec_matches(e, v);
            if (!f.empty()) failure = "call " + std::to_string(i) + ": " + f;
        }
    });
}

}  // namespace
