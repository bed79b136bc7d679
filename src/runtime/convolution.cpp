/*
 * Convolves a column-major array circularly with a separable kernel, one factor per axis, by
 * multiplying discrete Fourier transforms. The entry point checks sizes, then runs the columns
 * into an intermediate array and the rows from there into the output. Each pass packs its lines in
 * pairs into complex sequences, transforms them as one batch, multiplies by the kernel's spectrum
 * and transforms back. The transform splits its length into small factors and makes one pass per
 * factor, alternating between the data and a work buffer. Both passes share one workspace, so they
 * have to run one after the other.
 */
#include "runtime/convolution.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

// Discrete Fourier transforms of one length over a batch of sequences at once
// (self-sorting mixed-radix Stockham form). Element k of every sequence is one
// contiguous run of `batch` values, so each butterfly runs down whole runs and
// the loops stay simple and contiguous.
class BatchDft {
public:
    // Tabulates w^t = exp(-2 pi i t / n) for t < n, from which the passes take their factors, and
    // splits n into radices whose product is n. The length must be at least 1: zero is divisible
    // by 4 forever, so the factor loop would not end.
    explicit BatchDft(std::size_t n) : n_(n), wre_(n), wim_(n) {
        for (std::size_t t = 0; t < n; ++t) {
            const double a = -2 * 3.141592653589793 * static_cast<double>(t) / static_cast<double>(n);
            wre_[t] = std::cos(a);
            wim_[t] = std::sin(a);
        }
        std::size_t m = n;
        // Taking 4 first leaves at most one factor of 2. Length 60 becomes 4, 3, 5 and length 8
        // becomes 4, 2.
        for (std::size_t f : {4, 2, 3, 5}) {
            while (m % f == 0) {
                radices_.push_back(f);
                m /= f;
            }
        }
        // Odd trial divisors are enough once the 2s are gone. A composite such as 9 never divides
        // here, because its prime factors were removed earlier, so the radices added are prime.
        for (std::size_t f = 7; m > 1; f += 2) {
            while (m % f == 0) {
                radices_.push_back(f);
                m /= f;
            }
        }
    }

    // In place on re/im (n * batch values each, element-major); work holds as much.
    void forward(double* re, double* im, std::size_t batch, double* work_re, double* work_im) const {
        // x is the side being read and y the side being written; they trade places after each
        // pass, since a pass cannot work in place.
        double *xr = re, *xi = im, *yr = work_re, *yi = work_im;
        std::size_t len = n_, stride = 1;
        for (std::size_t r : radices_) {
            // len is the transform length still to be split and stride the product of the radices
            // done. For n = 12 the first pass has r = 4, m = 3, runs of batch values and twiddle
            // step 1; the second has r = 3, m = 1, runs of 4 * batch and step 4.
            const std::size_t m = len / r;
            stage(r, m, stride * batch, n_ / len, xr, xi, yr, yi);
            std::swap(xr, yr);
            std::swap(xi, yi);
            len = m;
            stride *= r;
        }
        // An odd number of passes ends in the work buffer, so the result is copied back. With n =
        // 12 (two passes) it is already in place; with n = 4 (one pass) it is not. For n = 1 there
        // are no passes and the data stays as it was.
        if (xr != re) {
            std::copy(xr, xr + n_ * batch, re);
            std::copy(xi, xi + n_ * batch, im);
        }
    }

    // The inverse transform, scaled by 1/n: the forward one with the real and
    // imaginary parts swapped on the way in and out.
    void inverse(double* re, double* im, std::size_t batch, double* work_re, double* work_im) const {
        // Swapping the parts of the input and of the output turns exp(-i a) into exp(+i a).
        // Passing im as the real array does both swaps without moving data, and the results land
        // back in the right arrays.
        forward(im, re, batch, work_im, work_re);
        const double scale = 1.0 / static_cast<double>(n_);
        for (std::size_t i = 0; i < n_ * batch; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    }

private:
    // One radix-r pass: for p < m, the r runs at p + j m (j < r) go through an
    // r-point transform and, turned by w^(k p), to the runs at r p + k.
    void stage(std::size_t r, std::size_t m, std::size_t run, std::size_t tw_step, const double* xr, const double* xi,
               double* yr, double* yi) const {
        for (std::size_t p = 0; p < m; ++p) {
            const double* ar[8];
            const double* ai[8];
            double* cr[8];
            double* ci[8];
            double twr[8], twi[8];
            // The pointer arrays hold eight entries, so a larger radix has to leave before the
            // loop below fills them. Radix 7 fits, and reaches generic through the switch's
            // default.
            if (r > 8) {
                generic(r, m, p, run, tw_step, xr, xi, yr, yi);
                continue;
            }
            for (std::size_t j = 0; j < r; ++j) {
                // With n = 12 in the first pass (r = 4, m = 3), p = 2 reads runs 2, 5, 8, 11 and
                // writes runs 8 to 11. Writing the outputs side by side is what leaves the final
                // result in natural order without a separate reordering step.
                ar[j] = xr + (p + j * m) * run;
                ai[j] = xi + (p + j * m) * run;
                cr[j] = yr + (r * p + j) * run;
                ci[j] = yi + (r * p + j) * run;
                // The twiddle belongs to the current length, len = r * m, and is found in the
                // table for n by stepping n / len entries at a time. For n = 12, first pass, p = 2
                // and j = 3 give t = 6, a factor of -1.
                const std::size_t t = (j * p * tw_step) % n_;
                twr[j] = wre_[t];
                twi[j] = wim_[t];
            }
            // At p = 0 every factor is 1, so the multiplications are left out. The last pass has m
            // = 1 and therefore never needs them.
            const bool twiddle = p != 0;
            switch (r) {
                case 2: (twiddle ? radix2<true> : radix2<false>)(ar, ai, cr, ci, twr, twi, run); break;
                case 3: (twiddle ? radix3<true> : radix3<false>)(ar, ai, cr, ci, twr, twi, run); break;
                case 4: (twiddle ? radix4<true> : radix4<false>)(ar, ai, cr, ci, twr, twi, run); break;
                case 5: (twiddle ? radix5<true> : radix5<false>)(ar, ai, cr, ci, twr, twi, run); break;
                default: generic(r, m, p, run, tw_step, xr, xi, yr, yi); break;
            }
        }
    }

    // The butterflies: inputs a_j, outputs c_k turned by (twr_k, twi_k), over a
    // run of t values. The pointers of one call never overlap.
#define HALQON_RUN(k, re_expr, im_expr)                       \
    do {                                                      \
        const double vr = (re_expr), vi = (im_expr);          \
        if (Twiddle) {                                        \
            c##k##r[t] = vr * twr[k] - vi * twi[k];           \
            c##k##i[t] = vr * twi[k] + vi * twr[k];           \
        } else {                                              \
            c##k##r[t] = vr;                                  \
            c##k##i[t] = vi;                                  \
        }                                                     \
    } while (0)

    // Output 0 is written directly in each butterfly because its factor is w^0 = 1. The macro
    // builds its targets from k, so the locals must keep the names c1r, c1i and so on, and the
    // loop index must stay t.
    template <bool Twiddle>
    static void radix2(const double* const* ar, const double* const* ai, double* const* cr, double* const* ci,
                       const double* twr, const double* twi, std::size_t run) {
        const double* __restrict a0r = ar[0];
        const double* __restrict a0i = ai[0];
        const double* __restrict a1r = ar[1];
        const double* __restrict a1i = ai[1];
        double* __restrict c0r = cr[0];
        double* __restrict c0i = ci[0];
        double* __restrict c1r = cr[1];
        double* __restrict c1i = ci[1];
        for (std::size_t t = 0; t < run; ++t) {
            c0r[t] = a0r[t] + a1r[t];
            c0i[t] = a0i[t] + a1i[t];
            HALQON_RUN(1, a0r[t] - a1r[t], a0i[t] - a1i[t]);
        }
    }

    template <bool Twiddle>
    static void radix3(const double* const* ar, const double* const* ai, double* const* cr, double* const* ci,
                       const double* twr, const double* twi, std::size_t run) {
        constexpr double s = 0.86602540378443865;  // sin(2 pi / 3)
        const double* __restrict a0r = ar[0];
        const double* __restrict a0i = ai[0];
        const double* __restrict a1r = ar[1];
        const double* __restrict a1i = ai[1];
        const double* __restrict a2r = ar[2];
        const double* __restrict a2i = ai[2];
        double* __restrict c0r = cr[0];
        double* __restrict c0i = ci[0];
        double* __restrict c1r = cr[1];
        double* __restrict c1i = ci[1];
        double* __restrict c2r = cr[2];
        double* __restrict c2i = ci[2];
        for (std::size_t t = 0; t < run; ++t) {
            // Inputs 1 and 2 have conjugate factors, so their sum needs only the cosine, -0.5, and
            // their difference only the sine. Outputs 1 and 2 then differ just in the sign of the
            // sine part. Input (0, 1, 0) gives output 1 as -0.5 - 0.866i.
            const double sr = a1r[t] + a2r[t], si = a1i[t] + a2i[t];
            const double dr = a1r[t] - a2r[t], di = a1i[t] - a2i[t];
            const double mr = a0r[t] - 0.5 * sr, mi = a0i[t] - 0.5 * si;
            c0r[t] = a0r[t] + sr;
            c0i[t] = a0i[t] + si;
            HALQON_RUN(1, mr + s * di, mi - s * dr);
            HALQON_RUN(2, mr - s * di, mi + s * dr);
        }
    }

    template <bool Twiddle>
    static void radix4(const double* const* ar, const double* const* ai, double* const* cr, double* const* ci,
                       const double* twr, const double* twi, std::size_t run) {
        const double* __restrict a0r = ar[0];
        const double* __restrict a0i = ai[0];
        const double* __restrict a1r = ar[1];
        const double* __restrict a1i = ai[1];
        const double* __restrict a2r = ar[2];
        const double* __restrict a2i = ai[2];
        const double* __restrict a3r = ar[3];
        const double* __restrict a3i = ai[3];
        double* __restrict c0r = cr[0];
        double* __restrict c0i = ci[0];
        double* __restrict c1r = cr[1];
        double* __restrict c1i = ci[1];
        double* __restrict c2r = cr[2];
        double* __restrict c2i = ci[2];
        double* __restrict c3r = cr[3];
        double* __restrict c3i = ci[3];
        for (std::size_t t = 0; t < run; ++t) {
            // The factors of a 4-point transform are 1, -i, -1 and i, so additions and swapped
            // parts suffice. Multiplying t3 by -i gives (t3i, -t3r), which output 1 adds and
            // output 3 subtracts: input (0, 1, 0, 0) gives -i and i.
            const double t0r = a0r[t] + a2r[t], t0i = a0i[t] + a2i[t];
            const double t1r = a0r[t] - a2r[t], t1i = a0i[t] - a2i[t];
            const double t2r = a1r[t] + a3r[t], t2i = a1i[t] + a3i[t];
            const double t3r = a1r[t] - a3r[t], t3i = a1i[t] - a3i[t];
            c0r[t] = t0r + t2r;
            c0i[t] = t0i + t2i;
            HALQON_RUN(1, t1r + t3i, t1i - t3r);
            HALQON_RUN(2, t0r - t2r, t0i - t2i);
            HALQON_RUN(3, t1r - t3i, t1i + t3r);
        }
    }

    template <bool Twiddle>
    static void radix5(const double* const* ar, const double* const* ai, double* const* cr, double* const* ci,
                       const double* twr, const double* twi, std::size_t run) {
        constexpr double c1 = 0.30901699437494742, c2 = -0.80901699437494742;  // cos(2 pi/5), cos(4 pi/5)
        constexpr double s1 = 0.95105651629515357, s2 = 0.58778525229247313;   // sin(2 pi/5), sin(4 pi/5)
        const double* __restrict a0r = ar[0];
        const double* __restrict a0i = ai[0];
        const double* __restrict a1r = ar[1];
        const double* __restrict a1i = ai[1];
        const double* __restrict a2r = ar[2];
        const double* __restrict a2i = ai[2];
        const double* __restrict a3r = ar[3];
        const double* __restrict a3i = ai[3];
        const double* __restrict a4r = ar[4];
        const double* __restrict a4i = ai[4];
        double* __restrict c0r = cr[0];
        double* __restrict c0i = ci[0];
        double* __restrict c1r = cr[1];
        double* __restrict c1i = ci[1];
        double* __restrict c2r = cr[2];
        double* __restrict c2i = ci[2];
        double* __restrict c3r = cr[3];
        double* __restrict c3i = ci[3];
        double* __restrict c4r = cr[4];
        double* __restrict c4i = ci[4];
        for (std::size_t t = 0; t < run; ++t) {
            // Inputs 1 and 4, and 2 and 3, have conjugate factors: the sums p go with cosines and
            // the differences q with sines. Outputs 1 and 4 share m1 and n1, outputs 2 and 3 share
            // m2 and n2, with opposite signs on n.
            const double p1r = a1r[t] + a4r[t], p1i = a1i[t] + a4i[t];
            const double q1r = a1r[t] - a4r[t], q1i = a1i[t] - a4i[t];
            const double p2r = a2r[t] + a3r[t], p2i = a2i[t] + a3i[t];
            const double q2r = a2r[t] - a3r[t], q2i = a2i[t] - a3i[t];
            const double m1r = a0r[t] + c1 * p1r + c2 * p2r, m1i = a0i[t] + c1 * p1i + c2 * p2i;
            // For output 2 the second pair turns by 8 pi / 5, whose cosine is c1 and whose sine is
            // -s1. Hence the swapped cosines here and the minus sign in n2.
            const double m2r = a0r[t] + c2 * p1r + c1 * p2r, m2i = a0i[t] + c2 * p1i + c1 * p2i;
            // -i (s1 q1 + s2 q2) and -i (s2 q1 - s1 q2)
            const double n1r = s1 * q1i + s2 * q2i, n1i = -(s1 * q1r + s2 * q2r);
            const double n2r = s2 * q1i - s1 * q2i, n2i = -(s2 * q1r - s1 * q2r);
            c0r[t] = a0r[t] + p1r + p2r;
            c0i[t] = a0i[t] + p1i + p2i;
            HALQON_RUN(1, m1r + n1r, m1i + n1i);
            HALQON_RUN(2, m2r + n2r, m2i + n2i);
            HALQON_RUN(3, m2r - n2r, m2i - n2i);
            HALQON_RUN(4, m1r - n1r, m1i - n1i);
        }
    }
#undef HALQON_RUN

    // Any other radix, by its r-point sums.
    void generic(std::size_t r, std::size_t m, std::size_t p, std::size_t run, std::size_t tw_step, const double* xr,
                 const double* xi, double* yr, double* yi) const {
        const std::size_t step = n_ / r;  // w_r = w_n^(n / r)
        // Each output value sums all r inputs, so the work of a pass grows with r. A prime length
        // above 5 is a single such pass and costs n * n steps per sequence.
        for (std::size_t k = 0; k < r; ++k) {
            const std::size_t t_tw = (k * p * tw_step) % n_;
            double* outr = yr + (r * p + k) * run;
            double* outi = yi + (r * p + k) * run;
            for (std::size_t t = 0; t < run; ++t) {
                double sr = 0, si = 0;
                for (std::size_t j = 0; j < r; ++j) {
                    // j * k can exceed r, so the index has to wrap. For n = 14 and r = 7 the step
                    // is 2; j = 3, k = 5 give 30 % 14 = 2, the same as w_7^15 = w_7^1.
                    const std::size_t w = (j * k * step) % n_;
                    const double vr = xr[(p + j * m) * run + t], vi = xi[(p + j * m) * run + t];
                    sr += vr * wre_[w] - vi * wim_[w];
                    si += vr * wim_[w] + vi * wre_[w];
                }
                outr[t] = sr * wre_[t_tw] - si * wim_[t_tw];
                outi[t] = sr * wim_[t_tw] + si * wre_[t_tw];
            }
        }
    }

    std::size_t n_;
    std::vector<double> wre_, wim_;
    std::vector<std::size_t> radices_;
};

// Circular convolution along one axis: `lines` real sequences of length n,
// element k of line l at in[first(l) + k * step], written to the same places
// of out. Two lines share one complex transform (as its real and imaginary
// part); the kernel is real, so they stay apart. `work` holds 4 n ceil(lines/2).
template <class First>
void convolve_lines(std::span<const double> kernel, const double* in, double* out, std::size_t n,
                    std::size_t lines, std::size_t step, First first, double* work) {
    // The kernel must have n elements, as it is transformed at the same length as the lines. One
    // spectrum, computed with a batch of 1, serves all of them.
    const BatchDft dft(n);
    std::vector<double> kr(kernel.begin(), kernel.end()), ki(n, 0.0), wr(n), wi(n);
    dft.forward(kr.data(), ki.data(), 1, wr.data(), wi.data());

    const std::size_t batch = (lines + 1) / 2;
    double* re = work;
    double* im = re + n * batch;
    double* work_re = im + n * batch;
    double* work_im = work_re + n * batch;
    for (std::size_t b = 0; b < batch; ++b) {
        const double* a = in + first(2 * b);
        const bool pair = 2 * b + 1 < lines;
        const double* c = pair ? in + first(2 * b + 1) : nullptr;
        for (std::size_t k = 0; k < n; ++k) {
            // Element k of all sequences lies together, the layout BatchDft expects, whatever the
            // step between elements in the input array.
            re[k * batch + b] = a[k * step];
            im[k * batch + b] = pair ? c[k * step] : 0.0;
        }
    }
    dft.forward(re, im, batch, work_re, work_im);
    for (std::size_t k = 0; k < n; ++k) {
        double* r = re + k * batch;
        double* i = im + k * batch;
        for (std::size_t b = 0; b < batch; ++b) {
            // Both parts are saved first, because r[b] is overwritten before the imaginary part is
            // computed from it.
            const double xr = r[b], xi = i[b];
            r[b] = xr * kr[k] - xi * ki[k];
            i[b] = xr * ki[k] + xi * kr[k];
        }
    }
    dft.inverse(re, im, batch, work_re, work_im);
    for (std::size_t b = 0; b < batch; ++b) {
        double* a = out + first(2 * b);
        const bool pair = 2 * b + 1 < lines;
        double* c = pair ? out + first(2 * b + 1) : nullptr;
        for (std::size_t k = 0; k < n; ++k) {
            a[k * step] = re[k * batch + b];
            // Without a partner line the imaginary part holds nothing but rounding residue, and
            // there is no place in the output for it.
            if (pair) c[k * step] = im[k * batch + b];
        }
    }
}

}  // namespace

void circular_convolve_separable(std::span<const double> in, std::size_t rows, std::size_t cols,
                                 std::span<const double> kernel_rows, std::span<const double> kernel_cols,
                                 std::span<double> out) {
    // Nothing is padded, so each kernel spans its whole axis and element 0 is the zero shift. Over
    // length 4, out[0] = k0 in[0] + k1 in[3] + k2 in[2] + k3 in[1].
    if (in.size() != rows * cols || out.size() != in.size() || kernel_rows.size() != rows ||
        kernel_cols.size() != cols) {
        raise(ids::dims, "Unexpected convolution sizes: the kernels must match the array's rows and columns");
    }
    // An empty array has a zero length on some axis, which BatchDft cannot factor, so it has to
    // stop here.
    if (in.empty()) return;
    // One uninitialised workspace: the column pass's result, then the transforms' buffers.
    const std::size_t transforms = 4 * std::max(rows * ((cols + 1) / 2), cols * ((rows + 1) / 2));
    // The buffers are sized for the larger of the two passes. A 3 x 4 array needs 4 * max(3 * 2, 4
    // * 2) = 32 doubles plus 12 for the intermediate. Leaving them uninitialised works because the
    // column pass writes all of mid before the row pass reads it, and the transform buffers are
    // filled before use.
    const auto work = std::make_unique_for_overwrite<double[]>(in.size() + transforms);
    double* mid = work.get();
    // Down the columns (contiguous), then along the rows (stride `rows`).
    convolve_lines(kernel_rows, in.data(), mid, rows, cols, 1, [rows](std::size_t c) { return c * rows; },
                   mid + in.size());
    // Row r starts at element r and its neighbours lie `rows` apart. The transform buffers are
    // reused from the column pass, while mid lies outside them and stays intact.
    convolve_lines(kernel_cols, mid, out.data(), cols, rows, rows, [](std::size_t r) { return r; },
                   mid + in.size());
}

}  // namespace halqon::runtime
