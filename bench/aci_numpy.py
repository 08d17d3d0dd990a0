"""The plain numpy/scipy way to the same table, for the benchmark's comparison.

    python3 bench/aci_numpy.py RECORDING.wav

Loads the WAV, takes a 512-point Hamming spectrogram without overlap (linear magnitudes, the
first channel), and the acoustic complexity index of every 5-second interval: per bin, the sum
of the absolute differences between consecutive frames over the sum of the frames, added over
the bins. Prints the number of intervals, the ACI total and the process's peak RSS in MB.
"""
import resource
import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile


def main(path):
    rate, samples = wavfile.read(path)
    if samples.ndim > 1:
        samples = samples[:, 0]
    fftlen = 512
    _, _, spectrum = signal.spectrogram(samples.astype(np.float64), fs=rate, window="hamming",
                                        nperseg=fftlen, noverlap=0, detrend=False,
                                        mode="magnitude")
    frames = int(5.0 * rate / fftlen)
    intervals = spectrum.shape[1] // frames
    blocks = spectrum[:, :intervals * frames].reshape(spectrum.shape[0], intervals, frames)
    num = np.abs(np.diff(blocks, axis=2)).sum(axis=2)
    den = blocks.sum(axis=2)
    aci = np.divide(num, den, out=np.zeros_like(num), where=den > 0).sum(axis=0)
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(intervals, float(aci.sum()), peak_mb)


if __name__ == "__main__":
    main(sys.argv[1])
