#!/usr/bin/python3
"""Walks the running program's pages as a user would, for tools/holdprobe/walk.sh.

Usage: walk.py PID MARKS [ROUNDS | keyring | stopped]

Finds the program's widgets through AT-SPI (by their accessible names), clicks them with xdotool
at their place on the screen and presses keys with xdotool. Each step is written to MARKS as
"<begin> <end> <name>" (seconds since the epoch): the span in which holdprobe's pings count for
that step. The pages walk ends with ROUNDS rounds of 作品库 → 首页; "keyring" walks instead what
a keyring that never answers may hold: 设置, the theme, and a recording started and stopped with
the start / stop hotkey (Ctrl+Alt+Shift+R by default). "stopped" is for a keyring stopped after the
start: it clicks the status strip's "ASR …" label, says how soon 语音识别设置 is up, and waits for the
dialog's connection-test line to say the keyring could not be read, then opens it again through
the label's accessible action, as a screen reader would. Widgets are looked up before a step's
span begins, so the look-ups are not counted. With HOLDPROBE_SHOTS=DIR set, a picture of the
screen is taken after each step, to check the walk.
"""
import os
import subprocess
import sys
import time

import pyatspi

SETTLE = 3.0  # seconds a step is watched after its click
PLAY_SETTLE = 5.0


def application(pid):
    deadline = time.time() + 60
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.5)
    sys.exit("walk.py: the program never showed up on the accessibility bus")


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(root, name, roles=None, timeout=20, description=None):
    """The first showing widget under root named `name`, or whose name `name` accepts when it is
    callable (depth first, hidden pages skipped)."""
    deadline = time.time() + timeout
    while True:
        stack = [root]
        while stack:
            node = stack.pop()
            try:
                if description is not None:
                    found = node.description == description
                else:
                    found = name(node.name) if callable(name) else node.name == name
                if found and (roles is None or node.getRole() in roles) and node is not root:
                    return node
                children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            except Exception:
                continue
            stack.extend(reversed([c for c in children if c is not None and showing(c)]))
        if time.time() > deadline:
            sys.exit("walk.py: no showing widget %r" % (name if description is None else description))
        time.sleep(0.5)


def find_described(root, description, timeout=20):
    """The first showing widget under root whose description (its tool tip) is `description`."""
    return find(root, None, timeout=timeout, description=description)


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


class Walk:
    def __init__(self, pid, marks):
        self.app = application(pid)
        self.marks = open(marks, "a", buffering=1)
        self.shot = 0

    def step(self, name, action, settle=SETTLE):
        begin = time.time()
        action()
        time.sleep(settle)
        self.marks.write("%.6f %.6f %s\n" % (begin, time.time(), name))
        print("walk: %s" % name, flush=True)
        shots = os.environ.get("HOLDPROBE_SHOTS")
        if shots:
            self.shot += 1
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", os.environ["DISPLAY"], "-frames:v",
                            "1", "-vf", "scale=960:-1", "%s/%02d %s.png" % (shots, self.shot, name)], check=True)

    def click(self, name, label=None, roles=None, settle=SETTLE):
        x, y = centre(find(self.app, name, roles))
        xdotool("mousemove", x, y)
        time.sleep(0.3)  # the hover is not part of the step
        self.step(label or name, lambda: xdotool("click", 1), settle)

    def rail(self, page, label=None):
        self.click(page, label, roles=(pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON))

    def pages(self, suffix=""):
        self.rail("作品库", "作品库" + suffix)
        self.click("审片", "审片" + suffix)
        self.click("播放或暂停", "审片 first play" + suffix, settle=PLAY_SETTLE)
        self.click("高级剪辑", "高级剪辑" + suffix)
        self.click("播放", "高级剪辑 play" + suffix, settle=PLAY_SETTLE)
        self.rail("作品库", "作品库 (left while playing)" + suffix)
        self.rail("设置", "设置" + suffix)

    def theme(self, key, label):
        """Opens the theme combo's list, moves to the other entry and picks it with Return."""
        x, y = centre(find_described(self.app, "切换亮色 / 深色主题，立即生效"))
        xdotool("mousemove", x, y, "click", 1)
        time.sleep(1.0)
        xdotool("key", key)
        time.sleep(0.5)
        self.step(label, lambda: xdotool("key", "Return"), settle=6.0)


def keyring(walk):
    walk.rail("设置")
    walk.theme("Down", "亮色 → 深色")
    walk.rail("首页")
    walk.step("start hotkey (start)", lambda: xdotool("key", "ctrl+alt+shift+r"), settle=6.0)
    walk.step("start hotkey (stop)", lambda: xdotool("key", "ctrl+alt+shift+r"), settle=4.0)


def stopped(walk):
    label = find(walk.app, lambda n: n.startswith("ASR "), roles=(pyatspi.ROLE_LABEL, pyatspi.ROLE_PUSH_BUTTON))
    print("walk: status label %r" % label.name, flush=True)
    x, y = centre(label)
    xdotool("mousemove", x, y)
    time.sleep(0.3)
    clicked = time.time()
    shown = {}

    def open_dialog():
        xdotool("click", 1)
        shown["dialog"] = find(walk.app, "语音识别设置", timeout=30)
        shown["at"] = time.time()

    walk.step("ASR label → 语音识别设置", open_dialog, settle=1.0)
    print("walk: 语音识别设置 up %.0f ms after the click" % ((shown["at"] - clicked) * 1000), flush=True)
    unreadable = "读不到本机凭据库，已保存的凭据不会被改动："
    line = find(shown["dialog"], lambda n: n.startswith(unreadable), timeout=60)
    print("walk: %.1f s after the click the dialog reads %r" % (time.time() - clicked, line.name), flush=True)
    walk.step("Esc closes 语音识别设置", lambda: xdotool("key", "Escape"), settle=2.0)
    # What a screen reader does: the label's own accessible action, not a click.
    action = label.queryAction()
    print("walk: the label's action %r" % action.getName(0), flush=True)

    def press():
        action.doAction(0)
        shown["dialog"] = find(walk.app, "语音识别设置", timeout=30)

    walk.step("ASR label's accessible press → 语音识别设置", press, settle=1.0)
    walk.step("Esc closes 语音识别设置 again", lambda: xdotool("key", "Escape"), settle=2.0)


def tutorial(walk):
    """The newest work is a tutorial video with a 30 MiB tutorial.json: 审片, its steps, a retake mark."""
    walk.rail("作品库")
    walk.click("审片", "审片 (30 MiB tutorial.json)")
    walk.step("审片 shows the tutorial's steps", lambda: find(walk.app, "标记重录", timeout=60), settle=0.5)
    walk.click("标记重录", "标记重录 step 1", settle=3.0)
    walk.step("the mark is shown", lambda: find(walk.app, "取消标记", timeout=60), settle=0.5)
    # What a screen reader does on step 2: the button's own accessible action, not a click.
    action = find(walk.app, "标记重录").queryAction()
    walk.step("标记重录 step 2 (accessible press)", lambda: action.doAction(0), settle=3.0)
    walk.rail("首页", "首页 (after the marks)")


def export(walk):
    """Exports the real video from its detail page: the dialog, the runs, the file put in place."""
    walk.rail("作品库")
    walk.click("审片", "审片")
    walk.click("高级剪辑", "高级剪辑")
    walk.click("导出", "导出 → 导出成片", roles=(pyatspi.ROLE_PUSH_BUTTON,))
    walk.step("导出成片 shown", lambda: find(walk.app, "开始导出", timeout=60), settle=0.5)
    walk.click("开始导出", "开始导出 → 成片已导出", settle=0.1)
    walk.step("the export runs and ends", lambda: find(walk.app, "成片已导出", timeout=300), settle=1.0)
    walk.step("Esc closes 导出成片", lambda: xdotool("key", "Escape"), settle=1.0)
    walk.rail("首页", "首页 (after the export)")


def main():
    pid, marks = int(sys.argv[1]), sys.argv[2]
    walk = Walk(pid, marks)
    if len(sys.argv) > 3 and sys.argv[3] == "export":
        export(walk)
        return
    if len(sys.argv) > 3 and sys.argv[3] == "tutorial":
        tutorial(walk)
        return
    if len(sys.argv) > 3 and sys.argv[3] == "keyring":
        keyring(walk)
        return
    if len(sys.argv) > 3 and sys.argv[3] == "stopped":
        stopped(walk)
        return
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    walk.rail("首页")
    walk.pages()
    walk.theme("Down", "亮色 → 深色")
    walk.theme("Up", "深色 → 亮色")
    walk.rail("首页", "首页 (afterwards)")
    walk.pages(" (afterwards)")
    for i in range(1, rounds + 1):
        walk.rail("作品库", "round %d 作品库" % i)
        walk.rail("首页", "round %d 首页" % i)


if __name__ == "__main__":
    main()
