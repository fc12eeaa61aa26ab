"""Without a GPU the page still draws with WebGL, WebGL 2 and a 2D canvas
(on the software GL driver in the web process), and the program's own
process does not load that driver, which it never draws with."""
import glob
import os

from harness import REPORT_JS, ShellTestCase, child_processes, wait_for

PAGE = REPORT_JS + """<!doctype html><title>Notes</title>
<canvas id="gl" width="8" height="8"></canvas><canvas id="flat" width="8" height="8"></canvas>
<script>
function pixel(gl) {
  gl.clearColor(0, 1, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  const out = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
  return Array.from(out);
}
const found = {};
for (const kind of ['webgl', 'webgl2']) {
  const gl = (kind === 'webgl' ? document.getElementById('gl') : document.createElement('canvas'))
    .getContext(kind);
  found[kind] = gl ? pixel(gl) : null;
}
const flat = document.getElementById('flat').getContext('2d');
flat.fillStyle = 'red';
flat.fillRect(0, 0, 8, 8);
found['2d'] = Array.from(flat.getImageData(1, 1, 1, 1).data);
report('drawn', found);
</script>"""

# Parts of the GL stack that only a process drawing with GL needs.
DRIVER_PARTS = ("_dri.so", "libLLVM", "libgallium")


def have_render_node():
    return any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*"))


def mapped_driver_parts(pid):
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f
                       if any(part in line for part in DRIVER_PARTS)})


class SoftwareRendering(ShellTestCase):
    def test_page_draws_with_gl_and_canvas_and_the_program_loads_no_gl_driver(self):
        self.server.page("/notes", PAGE)
        shell = self.start()
        drawn = self.server.report("drawn", timeout=90)
        self.assertEqual(drawn, {"webgl": [0, 255, 0, 255], "webgl2": [0, 255, 0, 255],
                                 "2d": [255, 0, 0, 255]})
        if not have_render_node():
            # The web process has drawn by now, so it has its driver loaded.
            web = wait_for(lambda: [p for p, _ in child_processes(shell.proc.pid)
                                    if mapped_driver_parts(p)], what="a web process with GL")
            self.assertTrue(web)
            self.assertEqual(mapped_driver_parts(shell.proc.pid), [])
        shell.terminate()
        self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
