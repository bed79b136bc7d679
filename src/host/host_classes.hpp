// The host's Java classes and methods the bridge uses, looked up once per
// process. Routines of the host side return no message on success and a
// message on failure; each level prefixes its own name, so a failure deep
// inside a value names its path.
#pragma once

#include <jni.h>

#include <cstddef>
#include <optional>
#include <string>

namespace halqon::host {

// A bridge routine's outcome: nothing on success, else the message.
using Failure = std::optional<std::string>;

// Rows of the host class table, in table order.
enum class HostClass : std::size_t {
    String,
    MxCharArray,
    MxDoubleArray,
    MxStructArray,
    MxCellArray,
    MxInt8Array,
    MxArray,
};
inline constexpr std::size_t kHostClassCount = 7;

// Rows of the host method table, in table order.
enum class HostMethod : std::size_t {
    CharInit,
    CharGetData,
    DoubleInit,
    DoubleGetPr,
    DoubleGetPi,
    StructInit,
    StructGetFieldNames,
    StructGetField,
    StructSetField,
    CellInit,
    CellGetCell,
    CellSetCell,
    Int8Init,
    Int8GetData,
    Int8GetImagData,
    GetDimensions,
    GetLinearSize,
    GetIsComplex,
};
inline constexpr std::size_t kHostMethodCount = 18;

extern const char* const jClassIdNames[kHostClassCount];
extern const char* const jMethodIdMethodNames[kHostMethodCount];
extern const char* const jMethodIdSignatures[kHostMethodCount];
extern const HostClass jMethodIdClassIdIdx[kHostMethodCount];

// Obtains every class reference and method id, once; a failed attempt keeps
// nothing (its global references are released) and leaves the host's
// exception pending, so that it becomes the cause of the JniException.
Failure initializeStaticIds(JNIEnv* env);
bool static_ids_initialized();

// Valid once initializeStaticIds has succeeded.
jclass host_class(HostClass c);
jmethodID host_method(HostMethod m);
// byte[]: the data getters are declared to return Object, so their result is
// checked before it is read as bytes.
jclass host_byte_array_class();

// The host layer's codec of whole value trees (class com/tumvek/halqon/BulkCodec),
// looked up with the tables. A host whose layer lacks it converts object by
// object; so does any host while this is null.
struct BulkCodecIds {
    jclass codec;
    jmethodID encode;  // static (MxArray) -> Object[]
    jmethodID decode;  // static (ByteBuffer, ByteBuffer[]) -> MxArray
    jclass double_array;
    jclass byte_buffer;
};
const BulkCodecIds* bulk_codec();

// Releases the references (for a native caller that ends the JVM's use of the
// library); the next call looks everything up again.
void release_static_ids(JNIEnv* env);

// Modified UTF-8 for NewStringUTF: valid sequences pass, a zero byte becomes
// the two-byte form and any other byte that is not part of a valid sequence
// becomes '?'.
std::string to_modified_utf8(std::string_view bytes);
bool is_modified_utf8(std::string_view bytes);

}  // namespace halqon::host
