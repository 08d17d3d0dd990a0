"""The standard indices restated with numpy from their definitions, all cells in memory.

    alpha_model.py make OUT.wav SEED RATE SECONDS CHANNELS
        writes a generated field-like recording (16-bit WAV)
    alpha_model.py indices FRAMES.txt RATE FFTLEN 'START COUNT ...' [SETTING VALUE ...]
        FRAMES.txt: line t holds frame t's values as powerSpectrum gives them;
        prints one Tcl list per interval: adi aei bi ndsi hf ht h ({} when not defined)
"""
import sys
import wave

import numpy as np


def make(path, seed, rate, seconds, channels):
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    out = []
    for c in range(channels):
        # Wind: brown-ish noise, then a soft hiss over everything.
        wind = np.cumsum(rng.normal(0, 1, n))
        wind -= np.convolve(wind, np.ones(400) / 400, mode="same")
        x = 60 * wind + rng.normal(0, 20, n)
        # An engine at 1.2 kHz with two harmonics, fading out.
        fade = np.clip(1.2 - t / seconds, 0, 1)
        for h, a in ((1, 900), (2, 300), (3, 120)):
            x += a * fade * np.sin(2 * np.pi * 1200 * h * t + c)
        # Bird calls: rising and falling sweeps between 3 and 7 kHz, each under an envelope.
        for _ in range(int(seconds * 4)):
            start = rng.uniform(0, seconds - 0.3)
            length = rng.uniform(0.05, 0.25)
            f0, f1 = rng.uniform(3000, 7000, 2)
            m = (t >= start) & (t < start + length)
            u = (t[m] - start) / length
            phase = 2 * np.pi * (f0 * u + (f1 - f0) * u * u / 2) * length
            x[m] += rng.uniform(500, 6000) * np.sin(np.pi * u) ** 2 * np.sin(phase)
        # A stretch of near silence.
        quiet = (t > seconds * 0.7) & (t < seconds * 0.8)
        x[quiet] *= 0.01
        out.append(np.clip(np.round(x), -32768, 32767).astype("<i2"))
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.stack(out, axis=1).tobytes())


def indices(A, rate, fftlen, s):
    T, nb = A.shape
    f = np.arange(nb) * rate / fftlen
    undefined = None

    # ADI and AEI.
    amax = A.max() if T else 0.0
    bands = []
    j = 0
    while (j + 1) * s["adistep"] <= s["adimax"]:
        sel = (f >= j * s["adistep"]) & (f < (j + 1) * s["adistep"])
        if sel.any():
            bands.append(sel)
        j += 1
    p = np.zeros(len(bands))
    if amax > 0:
        with np.errstate(divide="ignore"):
            level = 20 * np.log10(A / amax)
        for b, sel in enumerate(bands):
            p[b] = np.count_nonzero(level[:, sel] > s["adidb"]) / level[:, sel].size
    total = p.sum()
    if total > 0:
        q = p[p > 0] / total
        adi = float(-(q * np.log(q)).sum())
        x = np.sort(p)
        n = len(x)
        aei = float(2 * (np.arange(1, n + 1) * x).sum() / (n * total) - (n + 1) / n)
    else:
        adi = aei = 0.0
    if T == 0:
        return [adi, aei] + [undefined] * 5

    power = (A * A).mean(axis=0)
    # BI.
    sel = (f >= s["bi"][0]) & (f < s["bi"][1]) & (power > 0)
    if sel.any():
        m = 10 * np.log10(power[sel])
        bi = float(((m - m.min()) * rate / fftlen / 1000).sum())
    else:
        bi = 0.0
    # NDSI.
    anthro = power[(f >= s["anthro"][0]) & (f < s["anthro"][1])].sum()
    bio = power[(f >= s["bio"][0]) & (f < s["bio"][1])].sum()
    ndsi = float((bio - anthro) / (bio + anthro)) if bio + anthro != 0 else undefined

    def entropy(v, count):
        if count <= 1 or v.sum() == 0:
            return undefined
        e = v / v.sum()
        e = e[e > 0]
        return float(-(e * np.log(e)).sum() / np.log(count))

    hf = entropy(A.mean(axis=0), nb)
    ht = entropy((A * A).sum(axis=1), T)
    h = hf * ht if hf is not None and ht is not None else undefined
    return [adi, aei, bi, ndsi, hf, ht, h]


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]))
        return
    frames = np.array([[float(v) for v in line.split()] for line in open(sys.argv[2]) if line.strip()])
    rate, fftlen = float(sys.argv[3]), int(sys.argv[4])
    spans = [int(v) for v in sys.argv[5].split()]
    s = {"adimax": 10000.0, "adistep": 1000.0, "adidb": -50.0,
         "bi": (2000.0, 8000.0), "anthro": (1000.0, 2000.0), "bio": (2000.0, 11000.0)}
    args = sys.argv[6:]
    for key, value in zip(args[::2], args[1::2]):
        key = key.lstrip("-")
        s[key.replace("band", "")] = tuple(float(v) for v in value.split()) if " " in value else float(value)
    for start, count in zip(spans[::2], spans[1::2]):
        row = indices(frames[start:start + count], rate, fftlen, s)
        print(" ".join("{}" if v is None else repr(v) for v in row))


main()
