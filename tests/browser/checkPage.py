#!/usr/bin/env python3
"""Lays out a page or drawing of qorv in headless Chromium and reports what a
reader would see wrong: marker labels that overlap, text that leaves its
drawing, errors the page logs. Also takes screenshots of drawings.

  checkPage.py CHROMIUM PAGE.html|DRAWING.svg      exit 0 clean, 1 with problems listed
  checkPage.py CHROMIUM --screenshot DRAWING.svg OUT.png

Only the standard library: the page gets a checker script injected, and
Chromium's --dump-dom hands back the DOM with the checker's verdict in it.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

# Installed before anything of the page runs: collects script errors, failed
# resources and console.error calls.
HOOK = """<script>
window.qorvErrors = [];
window.addEventListener('error', function (e) {
  var t = e.target || {};
  var what = e.message || t.src || (t.getAttribute && t.getAttribute('href')) || 'a resource';
  window.qorvErrors.push('error: ' + String(what).slice(0, 200));
}, true);
(function () {
  var original = console.error;
  console.error = function () {
    window.qorvErrors.push('console.error: ' + Array.prototype.join.call(arguments, ' '));
    original.apply(console, arguments);
  };
})();
</script>"""

# Runs once the page and its images have loaded (so failed images are counted);
# the layout is forced by the boxes it reads.
CHECKER = """<script>
window.addEventListener('load', function () {
  var problems = window.qorvErrors.slice();
  var EPS = 0.5;
  var svgs = document.querySelectorAll('svg');
  if (svgs.length === 0) problems.push('no drawing on the page');
  svgs.forEach(function (svg, si) {
    var box = svg.getBoundingClientRect();
    var first = svg.querySelector('text');
    var name = (first ? first.textContent : 'drawing ' + si).slice(0, 60);
    if (box.width <= 0 || box.height <= 0) problems.push(name + ': drawing has no size');
    var texts = svg.querySelectorAll('text');
    texts.forEach(function (t) {
      var r = t.getBoundingClientRect();
      if (t.textContent.trim() !== '' && (r.width <= 0 || r.height <= 0))
        problems.push(name + ': text "' + t.textContent + '" is not laid out');
      if (r.left < box.left - EPS || r.right > box.right + EPS || r.top < box.top - EPS || r.bottom > box.bottom + EPS)
        problems.push(name + ': text "' + t.textContent + '" leaves the drawing');
    });
    var labels = Array.prototype.map.call(svg.querySelectorAll('text.mlabel'), function (t) {
      return { text: t.textContent, r: t.getBoundingClientRect() };
    });
    labels.sort(function (a, b) { return a.r.top - b.r.top; });
    var overlaps = 0;
    for (var i = 0; i < labels.length; i++) {
      for (var j = i + 1; j < labels.length && labels[j].r.top < labels[i].r.bottom - EPS; j++) {
        var a = labels[i].r, b = labels[j].r;
        var wide = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        var high = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (wide > EPS && high > EPS && overlaps++ < 20)
          problems.push(name + ': labels "' + labels[i].text + '" and "' + labels[j].text + '" overlap');
      }
    }
  });
  var verdict = document.createElement('pre');
  verdict.id = 'qorv-verdict';
  verdict.textContent = JSON.stringify({ drawings: svgs.length, problems: problems });
  document.body.appendChild(verdict);
});
</script>"""


def chromium_command(chromium, profile):
    cmd = [chromium, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--hide-scrollbars', '--user-data-dir=' + profile]
    if os.geteuid() == 0:  # Chromium refuses to run as root inside its sandbox
        cmd.append('--no-sandbox')
    return cmd


def as_html(path):
    """The page or drawing as HTML with the hook and the checker in it."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    if path.endswith('.svg'):
        body = re.sub(r'^<\?xml[^>]*\?>\s*', '', text)
        return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"/>' + HOOK +
                '</head><body style="margin:0">' + body + CHECKER + '</body></html>\n')
    if '<head>' not in text or '</body>' not in text:
        raise SystemExit('not a page of qorv: ' + path)
    return text.replace('<head>', '<head>\n' + HOOK, 1).replace('</body>', CHECKER + '\n</body>', 1)


def check(chromium, path):
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.TemporaryDirectory() as profile:
        # Beside the original, so that the page's relative links resolve as they would.
        probe = os.path.join(folder, '.qorv-check-' + os.path.basename(path) + '.html')
        with open(probe, 'w', encoding='utf-8') as f:
            f.write(as_html(path))
        try:
            run = subprocess.run(chromium_command(chromium, profile) +
                                 ['--dump-dom', 'file://' + probe],
                                 capture_output=True, text=True, timeout=240)
        finally:
            os.remove(probe)
    found = re.search(r'<pre id="qorv-verdict">(.*?)</pre>', run.stdout, re.S)
    if not found:
        print('%s: Chromium gave no verdict (status %d)\n%s' % (path, run.returncode, run.stderr[-2000:]))
        return 1
    verdict = json.loads(found.group(1).replace('&quot;', '"').replace('&lt;', '<')
                         .replace('&gt;', '>').replace('&amp;', '&'))
    for p in verdict['problems']:
        print('%s: %s' % (path, p))
    print('%s: %d drawings, %d problems' % (path, verdict['drawings'], len(verdict['problems'])))
    return 1 if verdict['problems'] else 0


def screenshot(chromium, svg, png):
    with open(svg, encoding='utf-8') as f:
        head = f.read(4096)
    size = re.search(r'<svg[^>]*\swidth="([\d.]+)"[^>]*\sheight="([\d.]+)"', head)
    width, height = (int(float(v)) + 1 for v in size.groups()) if size else (1200, 900)
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(chromium_command(chromium, profile) +
                             ['--window-size=%d,%d' % (min(width, 2400), min(height, 3000)),
                              '--screenshot=' + os.path.abspath(png), 'file://' + os.path.abspath(svg)],
                             capture_output=True, text=True, timeout=240)
    if run.returncode != 0 or not os.path.exists(png):
        print('%s: no screenshot (status %d)\n%s' % (svg, run.returncode, run.stderr[-2000:]))
        return 1
    return 0


def main(argv):
    if len(argv) == 3:
        return check(argv[1], argv[2])
    if len(argv) == 5 and argv[2] == '--screenshot':
        return screenshot(argv[1], argv[3], argv[4])
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
