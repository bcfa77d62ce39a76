"""An independent reference of the seeded error draws, written from the published algorithms.

- ChaCha block function: D. J. Bernstein, "ChaCha, a variant of Salsa20" (2008); the quarter
  round and the column/diagonal double round as in RFC 8439, section 2.1-2.3, with a 64-bit block
  counter in words 12-13 and a 64-bit stream number in words 14-15.
- Key schedule: eight outputs of PCG32 XSH RR (M. E. O'Neill, "PCG: A Family of Simple Fast
  Space-Efficient Statistically Good Algorithms for Random Number Generation", 2014), multiplier
  6364136223846793005, increment 11634580027462260723, starting from state = seed.
- Gaussian variates: the 256-layer ziggurat of G. Marsaglia and W. W. Tsang, "The Ziggurat
  Method for Generating Random Variables", J. Stat. Softw. 5 (2000), r = 3.6541528853610088,
  v = 0.00492867323399, with Marsaglia's tail method.
"""

import math
import struct

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF
SIGMA = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & M32


def chacha_block(words, rounds):
    x = list(words)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32
        x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32
        x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32
        x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32
        x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15)
        qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14)
    return [(a + b) & M32 for a, b in zip(x, words)]


def pcg32_key(seed):
    state, key = seed, []
    for _ in range(8):
        state = (state * 6364136223846793005 + 11634580027462260723) & M64
        xorshifted = (((state >> 18) ^ state) >> 27) & M32
        rot = state >> 59
        key.append(((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & M32)
    return key


class ChaCha12:
    def __init__(self, seed):
        self.key = pcg32_key(seed)
        self.counter = 0
        self.words = []
        self.outputs = 0  # 64-bit outputs taken

    def next_u32(self):
        if not self.words:
            c = self.counter
            self.words = chacha_block(SIGMA + self.key + [c & M32, c >> 32, 0, 0], 12)
            self.counter += 1
        return self.words.pop(0)

    def next_u64(self):
        self.outputs += 1
        lo = self.next_u32()
        return lo | (self.next_u32() << 32)


def bits_to_double(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def _tables():
    r, v = 3.6541528853610088, 0.00492867323399
    f = lambda x: math.exp(-x * x / 2.0)
    x = [v / f(r), r]
    for _ in range(2, 256):
        x.append(math.sqrt(-2.0 * math.log(v / x[-1] + f(x[-1]))))
    x.append(0.0)
    return x, [f(t) for t in x]


ZIG_X, ZIG_F = _tables()
ZIG_R = 3.6541528853610088


def unit53(u):
    return (u >> 11) * 2.0**-53


def open01(u):
    return bits_to_double((u >> 12) | 0x3FF0000000000000) - (1.0 - 2.0**-53)


def standard_normal(rng, path=None):
    """One variate; `path` (a list) records which branch returned it."""
    while True:
        bits = rng.next_u64()
        i = bits & 0xFF
        u = bits_to_double((bits >> 12) | 0x4000000000000000) - 3.0
        x = u * ZIG_X[i]
        if abs(x) < ZIG_X[i + 1]:
            path is not None and path.append("box")
            return x
        if i == 0:
            tx, ty = 1.0, 0.0
            while -2.0 * ty < tx * tx:
                tx = math.log(open01(rng.next_u64())) / ZIG_R
                ty = math.log(open01(rng.next_u64()))
            path is not None and path.append("tail")
            return tx - ZIG_R if u < 0.0 else ZIG_R - tx
        if ZIG_F[i + 1] + (ZIG_F[i] - ZIG_F[i + 1]) * unit53(rng.next_u64()) < math.exp(-x * x / 2.0):
            path is not None and path.append("wedge")
            return x


def gauss(rng, mean, std):
    if not (std > 0.0 and math.isfinite(std)):
        return mean
    return mean + std * standard_normal(rng)


def uniform(rng, h):
    if not h > 0.0 or not math.isfinite(h + h):
        return 0.0
    s = h + h
    while s * (1.0 - 2.0**-52) - h > h:
        s = math.nextafter(s, 0.0)
    return ((rng.next_u64() >> 12) * 2.0**-52) * s - h


KEYS = ["abs_mean_delta_g", "abs_std_dev", "rel_mean_delta_g", "rel_std_dev",
        "abs_mean_delta_h", "abs_variance", "rel_mean_delta_h", "rel_variance"]


def apply_error(error_type, p, rng, x):
    g_abs = gauss(rng, p["abs_mean_delta_g"], p["abs_std_dev"])
    if error_type == 0:
        return (x + g_abs) + x * gauss(rng, p["rel_mean_delta_g"], p["rel_std_dev"])
    if error_type == 1:
        u_abs = uniform(rng, p["abs_variance"])
        return (x + u_abs) + x * uniform(rng, p["rel_variance"])
    g_rel = gauss(rng, p["rel_mean_delta_g"], p["rel_std_dev"])
    u_abs = uniform(rng, p["abs_variance"])
    u_rel = uniform(rng, p["rel_variance"])
    return (((x + g_abs) + x * g_rel) + u_abs) + x * u_rel
