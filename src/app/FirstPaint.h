#pragma once

class QElapsedTimer;
class QWidget;

namespace orvanta
{

// Logs, once, how long after the start of main() `window` was first painted:
// "Application · 主窗口已绘制 · 启动后 %1 ms", read as the first paint event reaches it.
// GUI thread only.
void logFirstPaint(QWidget* window, const QElapsedTimer& sinceStart);

} // namespace orvanta
