"""Partners talk to each other as people do: text copied on one screen can be
pasted on the other, chat lines typed in one window show in the partner's,
and with both voice windows open each side hears the other's microphone,
on sound servers of their own, so that what is heard crossed the network."""
import os
import time

from corvane_e2e import settings_of, sound_figures, wait_for
from test_session import HOST_COLOUR, HOST_PASSWORD, SessionCase

# Menu bar titles, counted from the left: a viewer shows File Transfer too.
VIEWER_CONVERSATION, HOST_CONVERSATION = 3, 2
SEND_MESSAGE, SPEAK = 0, 1
HOST_TONE, VIEWER_TONE = 440, 660
CLIPBOARD_DEADLINE = 12  # the monitor looks every 10 s


class Conversation(SessionCase):
    def clipboard(self, display):
        """The CLIPBOARD selection of a display, as a paste would give it."""
        out = display.run("xclip", "-o", "-selection", "clipboard", check=False)
        return out

    def copy_text(self, display, name, text):
        """Puts text on a display's clipboard as a program that copies does:
        xclip owns the selection until another program takes it."""
        path = os.path.join(self.ws.root, name + ".txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return self.ws.start("xclip-" + name, ["xclip", "-quiet", "-selection", "clipboard", "-i", path],
                             env=display.env())

    def test_copied_text_is_on_the_partners_clipboard(self):
        host, viewer, viewer_display, _ = self.host_and_viewer()
        for source, target, name, text in (
                (self.host_display, viewer_display, "host", "Grüße vom Host, 4 €\nzweite Zeile"),
                (viewer_display, self.host_display, "viewer", "back from the viewer: ë 中 (%d)" % os.getpid())):
            self.copy_text(source, name, text)
            copied = time.monotonic()
            wait_for(lambda t=target, x=text: self.clipboard(t) == x, CLIPBOARD_DEADLINE,
                     "the text copied on the %s on the partner's clipboard" % name)
            print("%s's text pasted on the partner after %.1f s" % (name, time.monotonic() - copied))

    def chat_lines(self, display):
        """What the chat window shows, read as a person reads it: the
        conversation selected, then pasted. X11 keeps a selection as the
        PRIMARY selection, which the clipboard synchronisation leaves alone."""
        self.focus_window(display, "^Chat$")
        display.keys("shift+Tab", "ctrl+a", "Tab")
        return display.run("xclip", "-o", "-selection", "primary", check=False).splitlines()

    def wait_chat(self, display, lines, label):
        wait_for(lambda: self.chat_lines(display) == lines, 30, label)

    def say(self, display, text):
        self.focus_window(display, "^Chat$")
        display.type(text)
        display.keys("Return")

    def test_chat_lines_reach_every_partner(self):
        host, viewer, viewer_display, viewer_wid = self.host_and_viewer()
        viewer_id = settings_of(os.path.join(self.ws.home("viewer"), "Corvane"))["ID"]
        second_display = self.ws.display()
        second, second_wid, second_id = self.start_copy("second", second_display, self.port)
        self.connect(second_display, second_wid, self.host_id, HOST_PASSWORD)
        self.wait_for_picture(second_display, second_wid, HOST_COLOUR, "second connected")

        # Each viewer writes to the host, each line under its own name and
        # ID; spaces around a line travel with it. A blank line stays home.
        self.open_menu(viewer_display, viewer_wid, VIEWER_CONVERSATION, SEND_MESSAGE)
        self.say(viewer_display, "Hallo Host, ë€")
        self.say(viewer_display, "   ")
        self.open_menu(second_display, second_wid, VIEWER_CONVERSATION, SEND_MESSAGE)
        self.say(second_display, "  from the second ")
        self.wait_chat(self.host_display, ["Viewer (%s): Hallo Host, ë€" % viewer_id,
                                           "Second (%s):   from the second " % second_id], "both lines on the host")
        self.ws.shot(self.host_display, "host-chat")

        # The second viewer closes its window; the host's answer reaches both
        # viewers and brings the closed window back with the whole conversation.
        self.focus_window(second_display, "^Chat$")
        second_display.keys("Escape")
        wait_for(lambda: not second_display.find_windows("^Chat$"), 30, "the second viewer's window to close")
        self.say(self.host_display, "Hi both")
        self.wait_chat(viewer_display, ["Me: Hallo Host, ë€", "Host (%s): Hi both" % self.host_id],
                       "the answer on the first viewer")
        self.wait_chat(second_display, ["Me:   from the second ", "Host (%s): Hi both" % self.host_id],
                       "the answer on the second viewer")
        self.ws.shot(viewer_display, "viewer-chat")
        self.ws.shot(second_display, "second-chat")
        self.assertEqual(host.log().count("chat: a line from"), 2, "the blank line stayed home")

    def assert_tone(self, recording_of, frequency, label):
        samples = recording_of.record(2.0)
        rms, peak, _ = sound_figures(samples, self.ws.root)
        # Where the tone starts: a window just opened takes a moment to be heard.
        block = recording_of.RATE // 20
        onset = next((i for i in range(0, len(samples), block) if max(map(abs, samples[i:i + block])) >= 1000),
                     len(samples))
        print("%s: RMS %.4f, dominant frequency %.1f Hz, heard from %.2f s into the recording"
              % (label, rms, peak, onset / recording_of.RATE))
        self.assertGreater(rms, 0.05, label + ": the tone is heard")
        self.assertLess(abs(peak - frequency) / frequency, 0.05, label + ": at its own frequency")

    def assert_silence(self, recording_of, label):
        samples = recording_of.record(1.0)
        rms, _, largest = sound_figures(samples, self.ws.root)
        print("%s: RMS %.6f, largest sample %d" % (label, rms, largest))
        self.assertEqual(largest, 0, label + ": digital silence")

    def speak(self, display, wid, menu):
        self.open_menu(display, wid, menu, SPEAK)
        return self.wait_window(display, "^Talk to ")

    def assert_recording(self, sound, streams, label):
        """Waits until the copy has `streams` recording streams open on its
        sound server (1: its microphone is open, 0: closed)."""
        wait_for(lambda: len(sound.recording_streams()) == streams, 30, label)

    def test_voice_goes_both_ways_while_both_windows_are_open(self):
        host_sound = self.ws.sound_server("host")
        viewer_sound = self.ws.sound_server("viewer")
        host_sound.tone(HOST_TONE)
        viewer_sound.tone(VIEWER_TONE)
        # Nobody talks: the viewer's loudspeaker, from before the connect
        # until 5 s after the picture, carries nothing of the host's
        # microphone, and neither copy has a recording stream open.
        heard = viewer_sound.recorder()
        try:
            wait_for(lambda: heard.count() > 0, 30, "the viewer's loudspeaker to be recorded")
            host, viewer, viewer_display, viewer_wid = self.host_and_viewer(host_env=host_sound.env,
                                                                            viewer_env=viewer_sound.env)
            pictured = heard.position_at(time.monotonic())
            until = pictured + 5 * viewer_sound.RATE
            streams = []
            deadline = time.monotonic() + 60
            while heard.count() < until and time.monotonic() < deadline:
                streams += host_sound.recording_streams() + viewer_sound.recording_streams()
                time.sleep(0.2)  # between two looks
            self.assertGreaterEqual(heard.count(), until, "5 s of the viewer's loudspeaker after the picture")
            samples = heard.samples_between(0, until)
        finally:
            heard.stop()
        rms, _, largest = sound_figures(samples, self.ws.root)
        print("viewer hears, no window open, from %.1f s before the picture to 5 s after it: RMS %.6f, "
              "largest sample %d" % (pictured / viewer_sound.RATE, rms, largest))
        print("recording streams of Corvane's while nobody talks: %d" % len(streams))
        self.assertEqual(largest, 0, "the viewer heard the host with no window open")
        self.assertEqual(streams, [], "a microphone was open with nobody talking")
        host_wid = self.wait_window(self.host_display, "^Connections: 1$")
        self.assert_silence(host_sound, "host hears, no window open")

        # The viewer invites the host, whose window is closed: the viewer is
        # told how to get an answer, and its own microphone is on.
        self.speak(viewer_display, viewer_wid, VIEWER_CONVERSATION)
        wait_for(lambda: "message: The remote user is not able to answer" in viewer.log(), 30, "the notice")
        self.assertIn('Select the "Speak..." item in the main menu of remote Corvane.', viewer.log())
        self.focus_window(viewer_display, "^Corvane$")
        self.ws.shot(viewer_display, "viewer-no-speak")
        viewer_display.keys("Return")
        self.assert_tone(host_sound, VIEWER_TONE, "host hears the viewer")
        self.assert_silence(viewer_sound, "viewer hears, host's window closed")
        self.assertEqual(len(viewer_sound.recording_streams()), 1, "the viewer's microphone is open")
        self.assertEqual(host_sound.recording_streams(), [], "the host's microphone stays closed")

        # The host opens its window: both ways now.
        self.speak(self.host_display, host_wid, HOST_CONVERSATION)
        self.ws.shot(self.host_display, "host-speaking")
        self.assert_recording(host_sound, 1, "the host's microphone to open")
        self.assert_tone(viewer_sound, HOST_TONE, "viewer hears the host")
        self.assert_tone(host_sound, VIEWER_TONE, "host hears the viewer, both open")

        # The host presses Stop: its microphone goes off at once.
        recording = viewer_sound.recorder()
        try:
            recording.read(0.5)
            # The host's voice window names its one partner.
            self.focus_window(self.host_display, r"^Talk to Viewer \([0-9]{9}\)$")
            self.host_display.keys("space")
            stopped = recording.position_at(time.monotonic())
            samples = recording.read(3.0)
            start = recording.count() - len(samples)
            # Silence from some point on: the last non-zero sample before it.
            loud = [i for i, s in enumerate(samples) if s != 0]
            silent_from = start + (loud[-1] + 1 if loud else 0)
            delay = (silent_from - stopped) / viewer_sound.RATE
            print("viewer hears silence %.2f s after the host's Stop" % delay)
            self.assertLessEqual(delay, 2.0)
            self.assertGreater(len(samples) - (silent_from - start), viewer_sound.RATE // 2,
                               "silence that lasts")
        finally:
            recording.stop()
        self.assertFalse(self.host_display.find_windows("^Talk to "))
        self.assert_recording(host_sound, 0, "the host's microphone to close")
        self.assert_tone(host_sound, VIEWER_TONE, "host still hears the viewer")
        self.assertEqual(len(viewer_sound.recording_streams()), 1, "the viewer's microphone is still open")

        # Both sound servers go away, taking microphones and speakers with
        # them: the session goes on, only the voice is gone.
        self.speak(self.host_display, host_wid, HOST_CONVERSATION)
        self.assert_recording(host_sound, 1, "the host's microphone to open again")
        host_sound.proc.kill()
        viewer_sound.proc.kill()
        for colour in ((0xE0, 0x40, 0x20), (0x30, 0xC0, 0x40)):
            self.paint_root(self.host_display, colour)
            self.wait_for_picture(viewer_display, viewer_wid, colour, "without sound", timeout=30)
        self.assertTrue(self.host_display.find_windows("^Connections: 1$"), "the host still counts the viewer")
        def lost_microphone():
            return [line for line in host.log().splitlines()
                    if line.startswith("webrtc: pulsesrc") and "Disconnected" in line]
        wait_for(lost_microphone, 30, "the lost microphone reported")
        self.assertEqual(len(lost_microphone()), 1, "the lost microphone is reported once")
