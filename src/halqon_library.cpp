// The shared library's own translation unit: it pulls in the bridge.
namespace halqon {
extern "C" int halqon_library_marker() { return 1; }
}  // namespace halqon
