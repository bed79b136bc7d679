// Conversion between the host's array objects and array values, both ways.
// Only cell, struct, double, char and int8 cross; chars cross as one byte each
// (sign-extended on the way in, the low byte on the way out). Host objects that
// break the classes' rules (nulls, short data arrays, a linear size that
// disagrees with the dimensions) fail with a message naming the path.
#pragma once

#include <jni.h>

#include <cstddef>

#include "host/host_classes.hpp"
#include "runtime/value.hpp"

namespace halqon::host {

// Host values nest at most this deep (a cell in a struct in a cell is 3).
inline constexpr std::size_t kMaxHostNesting = 100;

// The request name: null gives the 0x0 char, otherwise its modified UTF-8
// bytes as one row.
Failure jstring2mxArray(JNIEnv* env, jstring s, runtime::Value& out);
// Any host array object as a value; out is left empty on failure.
Failure j2mMxArray(JNIEnv* env, jobject obj, runtime::Value& out);
// Any value as a new local reference to a host object; out is null on failure.
Failure m2jMxArray(JNIEnv* env, const runtime::Value& value, jobject& out);
// Both of these cross in one go through the host layer's codec when it has
// one, else object by object; the outcome, failures and their messages
// included, is the same either way. The per-object way makes one host call
// per object, element and field: it serves hosts without the codec, reports
// what the codec cannot take to the host, and lets the two ways be compared.
Failure j2mMxArray_per_object(JNIEnv* env, jobject obj, runtime::Value& out);
Failure m2jMxArray_per_object(JNIEnv* env, const runtime::Value& value, jobject& out);
// The codec's way alone, for tests that must know it took the value: false,
// with nothing pending and out null, where m2jMxArray would go object by object.
bool m2jMxArray_codec_only(JNIEnv* env, const runtime::Value& value, jobject& out);

}  // namespace halqon::host
