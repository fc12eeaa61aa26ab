"""Words put into an editable field are checked for spelling, from the
first word on, whether typed or pasted with the mouse: a misspelled word
gets the red underline."""
import subprocess

from harness import REPORT_JS, X11, ShellTestCase, wait_for

PAGE = REPORT_JS + """<!doctype html><title>Spelling</title>
<style>body { margin: 0; background: white; }
#field { font: 40px sans-serif; color: black; padding: 20px; height: 300px; outline: none; }</style>
<div id="field" contenteditable="true"></div>
<script>
addEventListener('load', () => {
  document.getElementById('field').focus();
  report('ready', document.activeElement.id);
});
// What a paste from the context menu or the X11 selection does: text
// arrives after a button press, with no key pressed in the window.
addEventListener('mouseup', () => {
  document.execCommand('insertText', false, 'Wrongg ');
  report('pasted', document.getElementById('field').textContent);
});
</script>"""


def red_pixels(x11, window):
    """How many pixels of the window's top part are plainly red (the
    misspelling underline; the page itself is black on white)."""
    width, _ = x11.size(window)
    image = window.get_image(0, 0, width, 200, x11.X.ZPixmap, 0xFFFFFFFF)
    data = image.data if isinstance(image.data, bytes) else bytes(image.data, "latin-1")
    count = 0
    for i in range(0, len(data) - 3, 4):  # BGRX
        b, g, r = data[i], data[i + 1], data[i + 2]
        if r > 160 and g < 110 and b < 110:
            count += 1
    return count


class Spelling(ShellTestCase):
    def assert_underlined(self, put_text):
        """The page's field has no red until put_text(x11, window) puts a
        misspelled word into it, then the word is underlined."""
        self.server.page("/notes", PAGE)
        shell = self.start()
        self.assertEqual(self.server.report("ready", timeout=90), "field")
        x11 = X11()
        window = x11.wait_window("Pensly")
        self.assertEqual(red_pixels(x11, window), 0)
        put_text(x11, window)
        wait_for(lambda: red_pixels(x11, window) > 10, timeout=30, what="a red underline")
        shell.terminate()
        self.assertEqual(shell.wait(), 0)

    def test_a_misspelled_word_is_underlined(self):
        def type_word(x11, window):
            window.set_input_focus(x11.X.RevertToParent, x11.X.CurrentTime)
            x11.display.sync()
            subprocess.run(["xdotool", "type", "--delay", "30", "Wrongg "], check=True)

        self.assert_underlined(type_word)

    def test_text_pasted_before_any_key_is_underlined(self):
        def click_to_paste(x11, window):
            subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "100", "60",
                            "click", "1"], check=True)
            self.assertEqual(self.server.report("pasted", timeout=30).strip(), "Wrongg")

        self.assert_underlined(click_to_paste)


if __name__ == "__main__":
    import unittest
    unittest.main()
