#!/usr/bin/python3
"""Reference values for the calibration fit tests.

Prints the held- and free-intercept least-squares fits of the noisy line that
tests/calibration/fits_test.cpp builds, and writes the censored-regression
fixture tests/fixtures/tobin_censored.csv with the maximum-likelihood estimate
of the same cost found by scipy. Run from the repository root.
"""
import math

import numpy as np
from scipy import optimize, special, stats


def line_points(n, s, g, noise):
    x = np.array([0.5 + 0.37 * k for k in range(n)])
    y = np.array([g + s * x[k] + noise * math.sin(1.7 * k + 0.3) for k in range(n)])
    return x, y


def t90(df):
    return round(stats.t.ppf(0.95, df), 3)


def mmse(x, y, g0, free):
    n = len(x)
    if free:
        a = np.column_stack([x, np.ones(n)])
        sol = np.linalg.lstsq(a, y, rcond=None)[0]
        slope, gain = sol[0] - 0.3, sol[1]
    else:
        slope, gain = np.dot(x, y - g0) / np.dot(x, x) - 0.3, g0
    r = np.linalg.norm(x * slope + gain - y)
    var = r * r / n
    s = np.dot(x, x)
    d = n * s - x.sum() ** 2
    t = t90(n)
    return [slope, gain, r / math.sqrt(n), math.sqrt(var * n / d) * t, math.sqrt(var * s / d) * t]


def Phi(z):
    v = 0.5 + 0.5 * special.erf(z / math.sqrt(2))
    return np.where(v < 1e-10, 0.5 * special.erfc(-z / math.sqrt(2)), v)


def cost(p, x, y, c, w):
    intercept, slope, sd, lam = p
    delta = (y - intercept - slope * x) / sd
    pc = Phi(-delta) * (1 - lam) + lam
    po = (1 / sd) / math.sqrt(2 * math.pi) * np.exp(-0.5 * delta ** 2) * (1 - lam)
    prob = np.where(c == 1, pc, po)
    prob = np.where(np.isnan(prob) | (prob < 1e-100), 1e-100, prob)
    return -np.sum(w * np.log(prob))


def tobin_fixture():
    n = 60
    x = np.array([0.2 + 0.05 * k for k in range(n)])
    y_true = 40 + 30 * x + 4 * np.sin(2.3 * np.arange(n) + 0.7)
    level = 110.0
    c = (y_true > level).astype(float)
    # One link lost at random: censored at a level far above the line.
    c[5] = 1
    y = np.where(c == 1, level, y_true)
    y[5] = 200.0
    w = 10 ** (-0.1 * x)
    intercept = 40.0
    res = optimize.minimize(lambda q: cost([intercept, q[0], q[1], q[2]], x, y, c, w), [30, 4, 0.02],
                            method="L-BFGS-B", bounds=[(None, None), (1e-6, None), (0, 0.95)],
                            options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 10000})
    est = [intercept, res.x[0], res.x[1], res.x[2]]
    with open("tests/fixtures/tobin_censored.csv", "w") as f:
        f.write("# x,y,censored,weight; estimate %.10f,%.10f,%.10f,%.10f cost %.10f\n"
                % (est[0], est[1], est[2], est[3], cost(est, x, y, c, w)))
        for k in range(n):
            f.write("%.17g,%.17g,%d,%.17g\n" % (x[k], y[k], int(c[k]), w[k]))
    print("tobin estimate", est, "cost", cost(est, x, y, c, w))


if __name__ == "__main__":
    x, y = line_points(23, -2.7, -41, 1.5)
    print("REF_HELD", ", ".join("%.17g" % v for v in mmse(x, y, -40, False)))
    print("REF_FREE", ", ".join("%.17g" % v for v in mmse(x, y, -40, True)))
    tobin_fixture()
