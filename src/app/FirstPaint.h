#pragma once

class QWidget;

namespace orvanta
{

// Logs, once, how long after the process was started `window` was first painted, and how much
// of that the GUI thread spent ready to run but waiting for a processor (a busy machine's share,
// not the program's): "Application · 主窗口已绘制 · 启动后 %1 ms · 其中等待处理器 %2 ms", read as
// the first paint event reaches it. GUI thread only.
void logFirstPaint(QWidget* window);

} // namespace orvanta
