// The shared library the host loads. Its exported surface is the JNI entry and
// halqonInitialize/halqonTerminate (bridge/host); the version script halqon.map
// keeps every other symbol local.
