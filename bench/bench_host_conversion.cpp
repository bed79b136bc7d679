// Conversion between host objects and values, each direction on its own: a
// 1000x1000 double (one bulk transfer per part) and a 20000x1 struct array of
// the 15 dataset fields (one host call per element and field); and the round
// trip of a 1x1 struct of 10,000 fields (names in batches of local references,
// distinct-name check). The benchmark starts a JVM in-process with the host
// layer on its class path.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_classes.hpp"
#include "host/host_conversion.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Value;

JNIEnv* jvm_env() {
    static JNIEnv* env = [] {
        static std::string class_path = std::string("-Djava.class.path=") + HALQON_JAR;
        JavaVMOption options[] = {{class_path.data(), nullptr}, {const_cast<char*>("-Xmx2g"), nullptr}};
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_10;
        args.nOptions = 2;
        args.options = options;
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

void to_host(benchmark::State& state, const Value& v) {
    JNIEnv* env = jvm_env();
    for (auto _ : state) {
        jobject obj = nullptr;
        if (auto f = halqon::host::m2jMxArray(env, v, obj)) state.SkipWithError(f->c_str());
        benchmark::DoNotOptimize(obj);
        env->DeleteLocalRef(obj);
    }
}

void from_host(benchmark::State& state, const Value& v) {
    JNIEnv* env = jvm_env();
    jobject obj = nullptr;
    if (auto f = halqon::host::m2jMxArray(env, v, obj)) state.SkipWithError(f->c_str());
    for (auto _ : state) {
        Value back;
        if (auto f = halqon::host::j2mMxArray(env, obj, back)) state.SkipWithError(f->c_str());
        benchmark::DoNotOptimize(back);
    }
    env->DeleteLocalRef(obj);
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

void BM_Struct10000FieldsRoundTrip(benchmark::State& state) {
    static const Value v = wide_struct();
    JNIEnv* env = jvm_env();
    for (auto _ : state) {
        jobject obj = nullptr;
        if (auto f = halqon::host::m2jMxArray(env, v, obj)) state.SkipWithError(f->c_str());
        Value back;
        if (auto f = halqon::host::j2mMxArray(env, obj, back)) state.SkipWithError(f->c_str());
        env->DeleteLocalRef(obj);
        benchmark::DoNotOptimize(back);
    }
}

BENCHMARK(BM_Double1000x1000ToHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Double1000x1000FromHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurveyStruct20000x15ToHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurveyStruct20000x15FromHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Struct10000FieldsRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
