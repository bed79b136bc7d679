package com.tumvek.halqon;

import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.invoke.VarHandle;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.DoubleBuffer;
import java.util.Arrays;
import java.util.HashSet;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.RejectedExecutionException;

/**
 * Whole value trees across the native door in one crossing each, for the library alone (it
 * calls these methods through JNI; nothing else should).
 *
 * <p>{@link #encode} walks a host value through the same public methods, in the same order,
 * as the library's per-object conversion would call them, and writes what each returns to one
 * byte tape; it stops where that conversion would stop, so a host object that breaks the
 * classes' rules meets the same calls as before, and the library, replaying the tape, fails
 * with the same message. A host method that throws ends the tape; its exception is handed back
 * to become the cause. {@link #decode} builds host objects from a tape the library wrote,
 * through the public constructors and setters, in the per-object conversion's order.
 *
 * <p>Tapes are in the platform's byte order. Double and int8 data of at least {@link
 * #BY_REFERENCE} elements are not copied into a tape: the library reads them where they are
 * (encoding) or hands them over as direct buffers over its own storage (decoding); so are
 * characters on the way in.
 */
final class BulkCodec {
    private BulkCodec() {}

    // Element counts from which data arrays cross by reference. The library holds the same.
    static final int BY_REFERENCE = 1024;
    static final int MAX_NESTING = 100;
    static final int MAX_DIMS = 8;

    // What a host method gave: nothing (null), something, or an exception.
    static final byte NULL = 0;
    static final byte OK = 1;
    static final byte THREW = 2;
    static final byte NOT_BYTES = 3;

    // Kinds, in the library's order of tests.
    static final byte DOUBLE = 0;
    static final byte CHAR = 1;
    static final byte STRUCT = 2;
    static final byte CELL = 3;
    static final byte INT8 = 4;
    static final byte UNRECOGNIZED = 5;

    // Inline double arrays from this length on are copied in bulk.
    private static final int BULK_DOUBLES = 8;

    static final byte INLINE = 0;
    static final byte REFERENCE = 1;

    private static final VarHandle INT =
            MethodHandles.byteArrayViewVarHandle(int[].class, ByteOrder.nativeOrder());
    private static final VarHandle LONG =
            MethodHandles.byteArrayViewVarHandle(long[].class, ByteOrder.nativeOrder());

    // --- host to library ------------------------------------------------------------

    /** Stops the walk where the per-object conversion would stop. */
    private static final class Stop extends Exception {
        private static final long serialVersionUID = 1L;

        Stop() {
            super(null, null, false, false);
        }
    }

    private static final Stop STOP = new Stop();

    // The header: the used length, then the count and the total number of
    // elements of the small real arrays inline, for double, char and int8,
    // so that the library can hold each kind's in one block.
    static final int HEADER = 28;

    // The last tape of this thread, for its next value: the library has copied a tape before the
    // thread can encode again (a host method that calls back in is refused first). Softly held,
    // so that the collector may take it when memory runs short.
    private static final int SPARE_LIMIT = 64 << 20;
    private static final ThreadLocal<java.lang.ref.SoftReference<byte[]>> SPARE = new ThreadLocal<>();

    private byte[] tape;
    private int pos = HEADER;
    private final int[] small = new int[6];
    private Object[] refs = new Object[8];
    private int refCount = 0;
    private Throwable thrown;

    /**
     * The tape of a host value: element 0 the tape (its header gives its used length),
     * element 1 the data arrays it refers to (or null), element 2 the exception a host method
     * raised (or null).
     */
    static Object[] encode(MxArray value) {
        BulkCodec c = new BulkCodec();
        java.lang.ref.SoftReference<byte[]> spare = SPARE.get();
        c.tape = spare == null ? null : spare.get();
        SPARE.remove();
        if (c.tape == null) c.tape = new byte[1 << 16];
        try {
            c.node(value, 1);
        } catch (Stop s) {
            // The tape ends here; the library finds why.
        }
        INT.set(c.tape, 0, c.pos);
        for (int k = 0; k < 6; k++) INT.set(c.tape, 4 + 4 * k, c.small[k]);
        if (c.tape.length <= SPARE_LIMIT) SPARE.set(new java.lang.ref.SoftReference<>(c.tape));
        return new Object[] {c.tape, c.refCount == 0 ? null : Arrays.copyOf(c.refs, c.refCount), c.thrown};
    }

    private void room(int n) {
        if (tape.length - pos < n) {
            long want = Math.max((long) tape.length * 2, (long) pos + n);
            if (want > Integer.MAX_VALUE - 16) {
                if ((long) pos + n > Integer.MAX_VALUE - 16) throw new OutOfMemoryError("tape too long");
                want = Integer.MAX_VALUE - 16;
            }
            tape = Arrays.copyOf(tape, (int) want);
        }
    }

    private void putByte(int b) {
        room(1);
        tape[pos++] = (byte) b;
    }

    private void putInt(int v) {
        room(4);
        INT.set(tape, pos, v);
        pos += 4;
    }

    // Writes within room already made.
    private void put1(int b) {
        tape[pos++] = (byte) b;
    }

    private void put4(int v) {
        INT.set(tape, pos, v);
        pos += 4;
    }

    // The most a node writes before its data, its field names or its elements: the marks, up
    // to MAX_DIMS dimensions, the size, the kind, the complexity and the mark of an exception
    // from the first data getter. It is made room for once per node.
    private static final int NODE_HEADER = 64;
    // The most a data array's record writes before its elements.
    private static final int DATA_HEADER = 10;

    private Stop threw(Throwable t) {
        thrown = t;
        tape[pos++] = THREW;
        return STOP;
    }

    private int reference(Object array) {
        if (refCount == refs.length) refs = Arrays.copyOf(refs, refs.length * 2);
        refs[refCount] = array;
        return refCount++;
    }

    private void node(MxArray obj, int depth) throws Stop {
        room(NODE_HEADER);
        if (obj == null) {
            put1(NULL);
            return;
        }
        put1(OK);
        if (depth > MAX_NESTING) throw STOP;

        int[] dims;
        try {
            dims = obj.mxGetDimensions();
        } catch (Throwable t) {
            throw threw(t);
        }
        if (dims == null) {
            put1(NULL);
            throw STOP;
        }
        put1(OK);
        put4(dims.length);
        if (dims.length > MAX_DIMS) throw STOP;
        long product = 1;
        for (int d : dims) {
            put4(d);
            if (d < 0) throw STOP;
            product = Math.min(product * d, (long) Integer.MAX_VALUE + 1);
        }

        int linear;
        try {
            linear = obj.mxGetLinearSize();
        } catch (Throwable t) {
            throw threw(t);
        }
        put1(OK);
        put4(linear);
        if (linear < 0 || linear != product) throw STOP;

        if (obj instanceof MxDoubleArray) {
            put1(DOUBLE);
            numeric(obj, linear, true);
        } else if (obj instanceof MxCharArray) {
            put1(CHAR);
            if (linear > 0) {
                Object data;
                try {
                    data = ((MxCharArray) obj).mxGetData();
                } catch (Throwable t) {
                    throw threw(t);
                }
                bytes(data, linear, 2);
            }
        } else if (obj instanceof MxStructArray) {
            putByte(STRUCT);
            struct((MxStructArray) obj, linear, depth);
        } else if (obj instanceof MxCellArray) {
            putByte(CELL);
            MxCellArray cell = (MxCellArray) obj;
            for (int e = 0; e < linear; e++) {
                room(1);
                MxArray elem;
                try {
                    elem = cell.mxGetCell(e);
                } catch (Throwable t) {
                    throw threw(t);
                }
                node(elem, depth + 1);
            }
        } else if (obj instanceof MxInt8Array) {
            putByte(INT8);
            numeric(obj, linear, false);
        } else {
            putByte(UNRECOGNIZED);
            throw STOP;
        }
    }

    // Within the room of the node's header up to the first data getter.
    private void numeric(MxArray obj, int n, boolean isDouble) throws Stop {
        boolean complex;
        try {
            complex = obj.mxGetIsComplex();
        } catch (Throwable t) {
            throw threw(t);
        }
        put1(OK);
        put1(complex ? 1 : 0);
        int parts = n == 0 ? 0 : complex ? 2 : 1;
        for (int part = 0; part < parts; part++) {
            if (part > 0) room(1);
            Object data;
            try {
                if (isDouble) {
                    MxDoubleArray d = (MxDoubleArray) obj;
                    data = part == 0 ? d.mxGetPr() : d.mxGetPi();
                } else {
                    MxInt8Array b = (MxInt8Array) obj;
                    data = part == 0 ? b.mxGetData() : b.mxGetImagData();
                }
            } catch (Throwable t) {
                throw threw(t);
            }
            if (isDouble) {
                doubles((double[]) data, n, !complex);
            } else {
                bytes(data, n, complex ? -1 : 4);
            }
        }
    }

    private void doubles(double[] data, int n, boolean real) throws Stop {
        room(DATA_HEADER);
        if (data == null) {
            put1(NULL);
            throw STOP;
        }
        put1(OK);
        put4(data.length);
        if (data.length < n) throw STOP;
        if (n >= BY_REFERENCE) {
            put1(REFERENCE);
            put4(reference(data));
            return;
        }
        put1(INLINE);
        if (real) {
            small[0]++;
            small[1] += n;
        }
        room(8 * n);
        for (int i = 0; i < n; i++) {
            LONG.set(tape, pos, Double.doubleToRawLongBits(data[i]));
            pos += 8;
        }
    }

    // counted: the header's slot of the kind, or -1 for the parts of a complex array.
    private void bytes(Object data, int n, int counted) throws Stop {
        room(DATA_HEADER);
        if (data == null) {
            put1(NULL);
            throw STOP;
        }
        if (!(data instanceof byte[])) {
            put1(NOT_BYTES);
            throw STOP;
        }
        byte[] b = (byte[]) data;
        put1(OK);
        put4(b.length);
        if (b.length < n) throw STOP;
        if (n >= BY_REFERENCE) {
            put1(REFERENCE);
            put4(reference(b));
            return;
        }
        put1(INLINE);
        if (counted >= 0) {
            small[counted]++;
            small[counted + 1] += n;
        }
        room(n);
        System.arraycopy(b, 0, tape, pos, n);
        pos += n;
    }

    private void struct(MxStructArray s, int n, int depth) throws Stop {
        room(1);
        String[] names;
        try {
            names = s.mxGetFieldNames();
        } catch (Throwable t) {
            throw threw(t);
        }
        if (names == null) {
            putByte(NULL);
            throw STOP;
        }
        putByte(OK);
        int nf = names.length;
        putInt(nf);
        // The names as the library reads them, and those it keeps using: the
        // array's entries are read once, as its batches of names are.
        String[] held = new String[nf];
        for (int f = 0; f < nf; f++) {
            String name = names[f];
            if (name == null) {
                putByte(NULL);
                throw STOP;
            }
            putByte(OK);
            held[f] = name;
            modifiedUtf8(name);
        }
        if (!namesTheLibraryHolds(held)) throw STOP;
        for (int e = 0; nf > 0 && e < n; e++) {
            for (int f = 0; f < nf; f++) {
                room(1);
                MxArray v;
                try {
                    v = s.mxGetField(e, held[f]);
                } catch (Throwable t) {
                    throw threw(t);
                }
                node(v, depth + 1);
            }
        }
    }

    // The length and the modified UTF-8 bytes of s, as the JVM's GetStringUTFChars gives them.
    private void modifiedUtf8(String s) {
        int len = s.length();
        int at = pos;
        putInt(0);
        room((int) Math.min(3L * len, Integer.MAX_VALUE));
        for (int i = 0; i < len; i++) {
            char c = s.charAt(i);
            if (c >= 1 && c <= 0x7F) {
                tape[pos++] = (byte) c;
            } else if (c <= 0x7FF) {
                tape[pos++] = (byte) (0xC0 | (c >> 6));
                tape[pos++] = (byte) (0x80 | (c & 0x3F));
            } else {
                tape[pos++] = (byte) (0xE0 | (c >> 12));
                tape[pos++] = (byte) (0x80 | ((c >> 6) & 0x3F));
                tape[pos++] = (byte) (0x80 | (c & 0x3F));
            }
        }
        INT.set(tape, at, pos - at - 4);
    }

    // Non-empty, distinct, a letter first, then letters, digits and underscores.
    private static boolean namesTheLibraryHolds(String[] names) {
        for (String name : names) {
            if (name.isEmpty() || !letter(name.charAt(0))) return false;
            for (int i = 0; i < name.length(); i++) {
                char c = name.charAt(i);
                if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
            }
        }
        if (names.length < 2) return true;
        HashSet<String> seen = new HashSet<>(names.length * 2);
        for (String name : names) {
            if (!seen.add(name)) return false;
        }
        return true;
    }

    private static boolean letter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // --- library to host ------------------------------------------------------------

    // A container of SPLIT_VALUES values or more has a table after its head: for each run of
    // CHUNK_VALUES values, where it starts on the tape and how many big arrays come before
    // it, then the same for the container's end. The library holds the same numbers.
    static final int SPLIT_VALUES = 1 << 15;
    static final int CHUNK_VALUES = 1 << 13;

    /** The threads that decode runs of large containers beside the caller's: up to 3. */
    private static final class Workers {
        static final int COUNT = Math.min(3, Runtime.getRuntime().availableProcessors() - 1);
        private static final ExecutorService POOL = COUNT <= 0 ? null : Executors.newFixedThreadPool(COUNT, r -> {
            Thread t = new Thread(r, "halqon-decode");
            t.setDaemon(true);
            return t;
        });

        static ExecutorService pool() {
            return POOL;
        }
    }

    /**
     * Host objects from a tape the library wrote: kind, dimensions and data of each value in
     * the per-object conversion's order. Data arrays of at least {@link #BY_REFERENCE} elements
     * come as the next buffer of {@code big}. Any failure is thrown: the library then converts
     * object by object, which reports it.
     */
    static MxArray decode(ByteBuffer tape, ByteBuffer[] big) {
        Decoder d = new Decoder(tape.order(ByteOrder.nativeOrder()), big, true);
        return d.node();
    }

    // Sets a struct array's value by its slot (element-major), not by its field's name: a
    // large struct would otherwise look a name up per value. The public mxSetField where the
    // host's class loading refuses the lookup.
    private static final MethodHandle PUT_VALUE = putValue();

    private static MethodHandle putValue() {
        try {
            return MethodHandles.privateLookupIn(MxStructArray.class, MethodHandles.lookup())
                    .findStatic(MxStructArray.class, "putValue",
                            MethodType.methodType(void.class, MxStructArray.class, int.class, MxArray.class));
        } catch (ReflectiveOperationException | RuntimeException e) {
            return null;
        }
    }

    // Value i of a struct array of nf fields and the given names.
    static void putValue(MxStructArray a, String[] names, int nf, int i, MxArray v) {
        if (PUT_VALUE == null) {
            a.mxSetField(i / nf, names[i % nf], v);
            return;
        }
        try {
            PUT_VALUE.invokeExact(a, i, v);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable t) {
            throw new IllegalStateException(t);
        }
    }

    /** Where the i-th value of a container goes. */
    private interface Place {
        void put(int i, MxArray value);
    }

    private static final class Decoder {
        private final ByteBuffer in;
        private final ByteBuffer[] big;
        private int nextBig = 0;
        // Where the next read starts: reads are absolute, so the buffer's own position stays.
        private int pos;
        // The constructors copy the dimensions they are given: one list per rank serves all.
        private final int[][] dimsOfRank = new int[MAX_DIMS + 1][];
        // The tape's doubles as doubles, one view per offset from the tape's start modulo 8,
        // for bulk copies wherever a double array starts.
        private final DoubleBuffer[] doubleViews = new DoubleBuffer[8];

        // Whether this decoder may hand runs of a large container to the workers
        // (the decoder of a run may not).
        private final boolean mayRunParts;

        Decoder(ByteBuffer in, ByteBuffer[] big, boolean mayRunParts) {
            this.in = in;
            this.big = big;
            this.pos = in.position();
            this.mayRunParts = mayRunParts;
        }

        private byte getByte() {
            return in.get(pos++);
        }

        private int getInt() {
            int v = in.getInt(pos);
            pos += 4;
            return v;
        }

        private int[] dims() {
            int nd = getByte();
            if (nd < 0 || nd > MAX_DIMS) throw new IllegalStateException(nd + " dimensions on the tape");
            int[] d = dimsOfRank[nd];
            if (d == null) d = dimsOfRank[nd] = new int[nd];
            for (int k = 0; k < nd; k++) d[k] = getInt();
            return d;
        }

        // n doubles from the tape.
        private void doubles(double[] dst, int n) {
            int at = pos;
            if (n < BULK_DOUBLES) {
                for (int i = 0; i < n; i++) dst[i] = Double.longBitsToDouble(in.getLong(at + 8 * i));
            } else {
                int k = at & 7;
                DoubleBuffer v = doubleViews[k];
                if (v == null) {
                    v = doubleViews[k] = in.duplicate().position(k).slice().order(ByteOrder.nativeOrder()).asDoubleBuffer();
                }
                v.get((at - k) >> 3, dst, 0, n);
            }
            pos = at + 8 * n;
        }

        // n bytes from the tape.
        private void bytes(byte[] dst, int n) {
            in.get(pos, dst, 0, n);
            pos += n;
        }

        private ByteBuffer nextBig() {
            return big[nextBig++].order(ByteOrder.nativeOrder());
        }

        MxArray node() {
            byte kind = getByte();
            int[] dims = dims();
            switch (kind) {
                case DOUBLE: {
                    boolean complex = getByte() != 0;
                    MxDoubleArray a = new MxDoubleArray(dims, complex);
                    int n = a.mxGetLinearSize();
                    if (n > 0) {
                        fill(a.mxGetPr(), n);
                        if (complex) fill(a.mxGetPi(), n);
                    }
                    return a;
                }
                case INT8: {
                    boolean complex = getByte() != 0;
                    MxInt8Array a = new MxInt8Array(dims, complex);
                    int n = a.mxGetLinearSize();
                    if (n > 0) {
                        fill((byte[]) a.mxGetData(), n);
                        if (complex) fill((byte[]) a.mxGetImagData(), n);
                    }
                    return a;
                }
                case CHAR: {
                    MxCharArray a = new MxCharArray(dims);
                    int n = a.mxGetLinearSize();
                    if (n > 0) {
                        byte[] dst = (byte[]) a.mxGetData();
                        if (dst.length < n) throw new IllegalStateException("data array too short");
                        bytes(dst, n);
                    }
                    return a;
                }
                case CELL: {
                    MxCellArray a = new MxCellArray(dims);
                    int n = a.mxGetLinearSize();
                    if (n < SPLIT_VALUES) {
                        for (int e = 0; e < n; e++) a.mxSetCell(e, node());
                    } else {
                        values(n, a::mxSetCell);
                    }
                    return a;
                }
                case STRUCT: {
                    int nf = getInt();
                    String[] names = new String[nf];
                    for (int f = 0; f < nf; f++) names[f] = name();
                    MxStructArray a = new MxStructArray(dims, names);
                    int n = a.mxGetLinearSize();
                    // The constructor made room for them all: the count is an int.
                    int count = nf == 0 ? 0 : n * nf;
                    if (count < SPLIT_VALUES) {
                        for (int i = 0; i < count; i++) putValue(a, names, nf, i, node());
                    } else {
                        values(count, (i, v) -> putValue(a, names, nf, i, v));
                    }
                    return a;
                }
                default:
                    throw new IllegalStateException("kind " + kind + " on the tape");
            }
        }

        // The count values of a large container, after its table, each put in
        // its place: side by side when this decoder may split them and the host
        // has the processors, else one after the other. Each place is put once,
        // by one thread, before the container is handed on.
        private void values(int count, Place out) {
            int chunks = (int) (((long) count + CHUNK_VALUES - 1) / CHUNK_VALUES);
            int table = pos;
            pos += 8 * (chunks + 1);
            ExecutorService pool = mayRunParts ? Workers.pool() : null;
            int parts = pool == null ? 1 : Math.min(chunks, Workers.COUNT + 1);
            if (parts == 1) {
                for (int i = 0; i < count; i++) out.put(i, node());
                expect(table, chunks);
                return;
            }
            Future<?>[] running = new Future<?>[parts - 1];
            Throwable failed = null;
            try {
                for (int p = 1; p < parts; p++) {
                    int first = p * chunks / parts, last = (p + 1) * chunks / parts;
                    running[p - 1] = pool.submit(() -> part(table, first, last, count, out));
                }
            } catch (RejectedExecutionException e) {
                failed = e;
            }
            if (failed == null) {
                try {
                    part(table, 0, chunks / parts, count, out);
                } catch (Throwable t) {
                    failed = t;
                }
            }
            // Every part ends before the tape goes back to the library.
            boolean interrupted = false;
            for (Future<?> f : running) {
                if (f == null) continue;
                for (;;) {
                    try {
                        f.get();
                        break;
                    } catch (InterruptedException e) {
                        interrupted = true;
                    } catch (ExecutionException e) {
                        if (failed == null) failed = e.getCause();
                        break;
                    }
                }
            }
            if (interrupted) Thread.currentThread().interrupt();
            if (failed instanceof RuntimeException) throw (RuntimeException) failed;
            if (failed instanceof Error) throw (Error) failed;
            if (failed != null) throw new IllegalStateException(failed);
            pos = in.getInt(table + 8 * chunks);
            nextBig = in.getInt(table + 8 * chunks + 4);
        }

        // Runs first to last of a large container, by a decoder of their own.
        private void part(int table, int first, int last, int count, Place out) {
            Decoder d = new Decoder(in, big, false);
            d.pos = in.getInt(table + 8 * first);
            d.nextBig = in.getInt(table + 8 * first + 4);
            int end = (int) Math.min((long) last * CHUNK_VALUES, count);
            for (int i = first * CHUNK_VALUES; i < end; i++) out.put(i, d.node());
            d.expect(table, last);
        }

        // The tape is where the table's entry c says.
        private void expect(int table, int c) {
            if (pos != in.getInt(table + 8 * c) || nextBig != in.getInt(table + 8 * c + 4)) {
                throw new IllegalStateException("a run of values ends off its mark");
            }
        }

        private void fill(double[] dst, int n) {
            if (dst.length < n) throw new IllegalStateException("data array too short");
            if (n >= BY_REFERENCE) {
                nextBig().asDoubleBuffer().get(dst, 0, n);
                return;
            }
            doubles(dst, n);
        }

        private void fill(byte[] dst, int n) {
            if (dst.length < n) throw new IllegalStateException("data array too short");
            if (n >= BY_REFERENCE) {
                nextBig().get(dst, 0, n);
                return;
            }
            bytes(dst, n);
        }

        // A name the library checked to be modified UTF-8.
        private String name() {
            int len = getInt();
            byte[] b = new byte[len];
            bytes(b, len);
            boolean ascii = true;
            for (byte x : b) {
                if (x <= 0) ascii = false;
            }
            if (ascii) return new String(b, java.nio.charset.StandardCharsets.ISO_8859_1);
            char[] out = new char[len];
            int n = 0;
            for (int i = 0; i < len; ) {
                int c = b[i] & 0xFF;
                if (c < 0x80) {
                    out[n++] = (char) c;
                    i += 1;
                } else if ((c & 0xE0) == 0xC0) {
                    out[n++] = (char) (((c & 0x1F) << 6) | (b[i + 1] & 0x3F));
                    i += 2;
                } else {
                    out[n++] = (char) (((c & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F));
                    i += 3;
                }
            }
            return new String(out, 0, n);
        }
    }
}
