// Conversion between host objects and values, each direction on its own: a
// 1000x1000 double, a 20000x1 struct array of the 15 dataset fields and (to
// the host) the output of "image_extract_contour" on a random 150x150 image of
// 256 values; and the round trip of a 1x1 struct of 10,000 fields. Each runs
// the door's way (one crossing per value through the host layer's codec) and,
// as the reference, the per-object way (one host call per object, element and
// field). The benchmark starts a JVM in-process with the host layer on its
// class path; HALQON_BENCH_CHECK_JNI=1 starts it with -Xcheck:jni, and
// HALQON_BENCH_JVM_OPTIONS adds options of its own (say, heap sizes).
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geometry/image_extract_contour_impl.hpp"
#include "host/host_classes.hpp"
#include "host/host_conversion.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Value;

JNIEnv* jvm_env() {
    static JNIEnv* env = [] {
        static std::string class_path = std::string("-Djava.class.path=") + HALQON_JAR;
        static std::vector<std::string> words = {class_path, "-Xmx2g"};
        const char* check = std::getenv("HALQON_BENCH_CHECK_JNI");
        if (check && std::string(check) == "1") words.push_back("-Xcheck:jni");
        // More options for the JVM, separated by spaces (heap sizes, collector).
        if (const char* more = std::getenv("HALQON_BENCH_JVM_OPTIONS")) {
            std::string w;
            for (const char* c = more;; ++c) {
                if (*c == ' ' || *c == 0) {
                    if (!w.empty()) words.push_back(w);
                    w.clear();
                    if (*c == 0) break;
                } else {
                    w += *c;
                }
            }
        }
        static std::vector<JavaVMOption> options;
        for (auto& w : words) options.push_back({w.data(), nullptr});
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_10;
        args.nOptions = static_cast<jint>(options.size());
        args.options = options.data();
        JavaVM* vm = nullptr;
        JNIEnv* e = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&e), &args) != JNI_OK) {
            std::fprintf(stderr, "cannot start the JVM\n");
            std::exit(1);
        }
        if (auto f = halqon::host::initializeStaticIds(e)) {
            std::fprintf(stderr, "%s\n", f->c_str());
            std::exit(1);
        }
        return e;
    }();
    return env;
}

Value big_double() {
    std::vector<double> v(1000 * 1000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = double(i) * 0.25;
    return Value::from_vector<double>(halqon::runtime::Dims(1000, 1000), std::move(v));
}

// A survey dataset in element form: 20000 samples of the 15 dataset fields.
Value survey_dataset() {
    const std::vector<std::string> fields = {
        "dataset_id",      "ap_mac_address",  "ap_floor_id",     "ap_xyz_ft",     "ap_azimuth_rad",
        "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm", "ap_band",       "ap_rssi_dbm",
        "client_floor_id", "client_xyz_ft",   "client_tx_power_dbm", "pair_id",   "count"};
    const std::size_t n = 20000;
    Value s = Value::struct_array(halqon::runtime::Dims(n, 1), fields);
    for (std::size_t e = 0; e < n; ++e) {
        const double x = double(e);
        const Value row[] = {Value::scalar(1), Value::text("00:11:22:33:44:55"), Value::text("floor1"),
                             Value::row({x, 2 * x, 10}), Value::scalar(0.5), Value::scalar(0),
                             Value::text("antenna-04"), Value::scalar(17), Value::scalar(1),
                             Value::scalar(-60 - double(e % 30)), Value::text("floor1"), Value::row({x, x, 3}),
                             Value::scalar(15), Value::scalar(x), Value::scalar(1)};
        for (std::size_t f = 0; f < fields.size(); ++f) s.set_field_at(f, row[f], e);
    }
    return s;
}

// One element of 10,000 fields, every one a scalar.
Value wide_struct() {
    std::vector<Value::Field> fields;
    for (std::size_t f = 0; f < 10000; ++f) fields.push_back({"field_" + std::to_string(f), Value::scalar(double(f))});
    return Value::make_struct(std::move(fields));
}

// The door's way, or the per-object way as the reference.
using ToHost = halqon::host::Failure (*)(JNIEnv*, const Value&, jobject&);
using FromHost = halqon::host::Failure (*)(JNIEnv*, jobject, Value&);
constexpr ToHost kToHost[] = {halqon::host::m2jMxArray, halqon::host::m2jMxArray_per_object};
constexpr FromHost kFromHost[] = {halqon::host::j2mMxArray, halqon::host::j2mMxArray_per_object};

void to_host(benchmark::State& state, const Value& v) {
    JNIEnv* env = jvm_env();
    const ToHost convert = kToHost[state.range(0)];
    for (auto _ : state) {
        jobject obj = nullptr;
        if (auto f = convert(env, v, obj)) state.SkipWithError(f->c_str());
        benchmark::DoNotOptimize(obj);
        env->DeleteLocalRef(obj);
    }
}

void from_host(benchmark::State& state, const Value& v) {
    JNIEnv* env = jvm_env();
    const FromHost convert = kFromHost[state.range(0)];
    jobject obj = nullptr;
    // Both ways read the same objects, made object by object as they always were.
    if (auto f = halqon::host::m2jMxArray_per_object(env, v, obj)) state.SkipWithError(f->c_str());
    for (auto _ : state) {
        Value back;
        if (auto f = convert(env, obj, back)) state.SkipWithError(f->c_str());
        benchmark::DoNotOptimize(back);
    }
    env->DeleteLocalRef(obj);
}

// The request's output: a 1x1 cell holding the result struct.
Value contour_output() {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<double> d(150 * 150);
    for (double& x : d) x = level(rng);
    const Value image = Value::from_vector<double>(halqon::runtime::Dims(150, 150), d);
    Value s = Value::make_struct({{"image_contour", halqon::geometry::image_extract_contour_impl(image).image_contour},
                                  {"time_elapsed_sec", Value::scalar(0.14)}});
    return Value::cell_row({s});
}

void BM_Double1000x1000ToHost(benchmark::State& state) {
    static const Value v = big_double();
    to_host(state, v);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.numel() * sizeof(double)));
}
void BM_Double1000x1000FromHost(benchmark::State& state) {
    static const Value v = big_double();
    from_host(state, v);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.numel() * sizeof(double)));
}
void BM_SurveyStruct20000x15ToHost(benchmark::State& state) {
    static const Value v = survey_dataset();
    to_host(state, v);
}
void BM_SurveyStruct20000x15FromHost(benchmark::State& state) {
    static const Value v = survey_dataset();
    from_host(state, v);
}
// The floor of the way in: the same value built in C++ alone, one value per field.
void BM_SurveyStruct20000x15BuildInCpp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(survey_dataset());
}

void BM_ContourOutputToHost(benchmark::State& state) {
    static const Value v = contour_output();
    to_host(state, v);
    state.counters["outlines"] = static_cast<double>(v.cell_at(0).field("image_contour").numel());
}

void BM_Struct10000FieldsRoundTrip(benchmark::State& state) {
    static const Value v = wide_struct();
    JNIEnv* env = jvm_env();
    const ToHost out = kToHost[state.range(0)];
    const FromHost in = kFromHost[state.range(0)];
    for (auto _ : state) {
        jobject obj = nullptr;
        if (auto f = out(env, v, obj)) state.SkipWithError(f->c_str());
        Value back;
        if (auto f = in(env, obj, back)) state.SkipWithError(f->c_str());
        env->DeleteLocalRef(obj);
        benchmark::DoNotOptimize(back);
    }
}

// Argument 0: the door's way; 1: object by object.
BENCHMARK(BM_Double1000x1000ToHost)->ArgName("per_object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Double1000x1000FromHost)->ArgName("per_object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurveyStruct20000x15ToHost)->ArgName("per_object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurveyStruct20000x15FromHost)->ArgName("per_object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurveyStruct20000x15BuildInCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContourOutputToHost)->ArgName("per_object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Struct10000FieldsRoundTrip)->ArgName("per_object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
