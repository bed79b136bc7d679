// The shared library the host loads. Its exported surface is the JNI entry and
// halqonInitialize/halqonTerminate (host/); the version script halqon.map
// keeps every other symbol local.
