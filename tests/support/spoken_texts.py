"""Several sentences spoken into the microphone over a long run, and which
of them a stretch of heard sound carries: the loudness contours (10 ms RMS)
of the two are compared at every shift, so the answer does not depend on
the levelling or the resampling between microphone and speaker. Standard
library only."""

import array
import math
import os
import subprocess
import wave

import audio

# Sentences of different lengths and rhythms, so that each one's contour is
# told apart from the others'.
SENTENCES = (
    "Attention please. The shop closes in ten minutes.",
    "Would the owner of the blue car please come to the front desk.",
    "Lunch is served in the main hall.",
    "There is a fire drill at three o'clock today. Please leave by the nearest exit.",
)

# A stretch carries a sentence when its contour follows the sentence's this
# closely, and the others' clearly less: the same sentence heard back through
# the program, or padded, filtered and lowered, scores 0.97 and more; a short
# sentence scored 0.71 against the best-fitting part of a longer one.
SAME_TEXT = 0.9
CLEARLY_LESS = 0.15


def make_sentences(folder):
    """Each sentence spoken by espeak-ng, as 16-bit mono at audio.RATE, as a
    file in `folder`; returns their paths in the order of SENTENCES."""
    paths = []
    for number, text in enumerate(SENTENCES):
        spoken = os.path.join(folder, f"spoken-{number}.wav")
        path = os.path.join(folder, f"sentence-{number}.wav")
        audio.make_speech(spoken, text)
        subprocess.run(["sox", spoken, "-r", str(audio.RATE), "-c", "1", "-b", "16", path],
                       check=True)
        paths.append(path)
    return paths


def read_samples(path):
    """A 16-bit mono WAVE file's samples as floats in [-1, 1]."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1 or w.getframerate() != audio.RATE:
            raise ValueError(f"{path} is not 16-bit mono at {audio.RATE} Hz")
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    return [s / 32768.0 for s in samples]


def _spoken_part(contour):
    """The contour from the first frame to the last one louder than 2% of
    its loudest: espeak-ng adds silence at both ends."""
    loud = [i for i, value in enumerate(contour) if value > 0.02 * max(contour)]
    return contour[loud[0]:loud[-1] + 1] if loud else []


def likeness(heard, spoken):
    """How closely the loudness contour of `heard` follows that of `spoken`
    somewhere inside it: the correlation coefficient of the two over a
    window the sentence's length, at the best shift (at most 1). A sentence
    cut at either end by up to half a second still counts."""
    heard_contour = audio.loudness(heard)
    spoken_contour = _spoken_part(audio.loudness(spoken))
    length = len(spoken_contour)
    if length == 0:
        return 0.0
    mean = sum(spoken_contour) / length
    spoken_contour = [value - mean for value in spoken_contour]
    spoken_norm = math.sqrt(sum(value * value for value in spoken_contour))
    margin = 50  # 10 ms frames
    best = 0.0
    for shift in range(-margin, len(heard_contour) - length + margin + 1):
        total = squares = product = 0.0
        for i, value in enumerate(spoken_contour):
            at = i + shift
            if 0 <= at < len(heard_contour):
                total += heard_contour[at]
                squares += heard_contour[at] * heard_contour[at]
                product += heard_contour[at] * value
        spread = squares - total * total / length
        if spread > 0 and spoken_norm > 0:
            best = max(best, product / (math.sqrt(spread) * spoken_norm))
    return best


def between_chimes(heard, chime1_hz, chime2_hz):
    """The stretch of an announcement between its chimes (the longest run
    of each chime's pitch)."""
    first, second = (max(audio.spans(audio.tone_levels(heard, hz), 0.005),
                         key=lambda run: run[1] - run[0]) for hz in (chime1_hz, chime2_hz))
    return heard[(first[1] + 1) * audio.FRAME:second[0] * audio.FRAME]


def sentence_problems(heard, sentences, expected):
    """What is wrong with `heard` as sentence number `expected` of
    `sentences` (their samples): an empty list when it carries that one,
    and no other as well."""
    scores = [likeness(heard, spoken) for spoken in sentences]
    told = ", ".join(f"{score:.2f}" for score in scores)
    if scores[expected] < SAME_TEXT:
        return [f"sentence {expected} not heard (likeness to each sentence: {told})"]
    if any(score > scores[expected] - CLEARLY_LESS
           for number, score in enumerate(scores) if number != expected):
        return [f"sentence {expected} not told apart from the others (likeness: {told})"]
    return []
