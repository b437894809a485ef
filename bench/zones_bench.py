"""Paging chosen rooms, measured: the real parlaro binary, on a desktop whose
default output Snapcast carries to three rooms (scripts/rooms/ on
127.0.0.1, each room's output recorded against one clock) while a music
tone plays on the desktop. The operator chooses rooms 1 and 2
(`parlaro --rooms`) and clicks the play button, RUNS times; then, with
"kill", the program is killed with SIGKILL mid-page. Prints, for each page:
whether rooms 1 and 2 heard both chimes and how far apart, the music's
level under the page there, their longest silence and when their music
came back; room 3's music's largest change and its longest silence.

Usage: zones_bench.py PARLARO RUNS [kill]"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

import zones_heard as heard  # noqa: E402

BINARY = os.path.abspath(sys.argv[1]) if __name__ == "__main__" else None
CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = heard.CHIME1_HZ, heard.CHIME2_HZ, heard.CHIME_SECONDS
MESSAGE_HZ, MUSIC_HZ = heard.MESSAGE_HZ, heard.MUSIC_HZ
CLICK_AFTER = 1.5  # seconds of music recorded before the click


class Rig(heard.PagedRooms):
    """Three rooms, music on the desktop, parlaro with rooms 1 and 2 chosen."""

    def __init__(self):
        super().__init__("parlaro-zones-", count=3, settle_seconds=5.0, music_seconds=3600)
        chosen = subprocess.run([BINARY, "--rooms", "room1,room2"], cwd=self.folder,
                                env=self.env, capture_output=True, text=True, timeout=10)
        print(chosen.stderr.strip())
        self.program = None
        # The music has reached every room and is steady there.
        if not heard.wait_until_steady(self.capture):
            print("the rooms' music was not steady before the pages")

    def start_program(self):
        self.program = desktop.Program(BINARY, self.folder, self.env).start()
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        time.sleep(2.0)

    def close(self):
        if self.program:
            self.program.cleanup()
        super().close()


def page(rig, number):
    since = rig.capture.mark()
    time.sleep(CLICK_AFTER)  # music alone first
    rig.program.click(*desktop.PLAY)
    time.sleep(2 * CHIME_SECONDS + 1.5 + 7.0)
    recorded, _ = rig.capture.read(since)
    report_page(recorded, number)


def report_page(recorded, number, click_at=CLICK_AFTER):
    """What rooms 1 and 2 (paged) and room 3 (not) heard of one page, the
    click `click_at` seconds into the recording."""
    paged = [heard.paged_room(samples) for samples in recorded[:2]]
    for room, figures in enumerate(paged, 1):
        if figures is None:
            print(f"page {number} room {room}: chimes not heard")
            continue
        back = figures["back_seconds"]
        print(f"page {number} room {room}: first chime heard "
              f"{figures['chimes'][0] / audio.RATE - click_at:.2f} s after the click")
        print(f"page {number} room {room}: music {figures['under_db']:+.1f} dB under the page;"
              f" longest silence {figures['longest_silence']:.3f} s; music back "
              f"{'not within the recording' if back is None else f'{back:.2f} s'}"
              " after the closing chime")
    if None not in paged:
        for chime in (0, 1):
            apart = (paged[1]["chimes"][chime] - paged[0]["chimes"][chime]) / audio.RATE
            print(f"page {number} chime {chime + 1}: room 2 {1000 * apart:+.1f} ms from room 1")
    third = heard.unpaged_room(recorded[2])
    print(f"page {number} room 3: chime heard: {third['chime']}; music moved by at most "
          f"{third['moved_db']:.2f} dB; longest silence {1000 * third['longest_silence']:.1f} ms")


def killed_mid_page(rig):
    rig.program.click(*desktop.PLAY)
    time.sleep(2.0)  # the page goes out in rooms 1 and 2
    since = rig.capture.mark()
    rig.program.process.send_signal(signal.SIGKILL)
    rig.program.process.wait(timeout=10)
    time.sleep(6.0)
    recorded, _ = rig.capture.read(since)
    for room, samples in enumerate(recorded, 1):
        back = heard.seconds_until_music_steady(samples)
        print(f"killed: room {room}: music steady again "
              f"{'not within 6 s' if back is None else f'{back:.2f} s'} after the kill")


def main():
    runs = int(sys.argv[2])
    rig = Rig()
    try:
        rig.start_program()
        for number in range(1, runs + 1):
            page(rig, number)
        if "kill" in sys.argv[3:]:
            killed_mid_page(rig)
    finally:
        rig.close()


if __name__ == "__main__":
    main()
