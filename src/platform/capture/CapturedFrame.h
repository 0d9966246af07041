#pragma once

#include <QByteArray>
#include <QMetaType>

#include <memory>

namespace orvanta::platform
{

// Accompanies every frame. The pixel buffer is stride * height bytes, rows top to bottom.
struct FrameInfo {
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row, at least width * 4
    qint64 timestampUs = 0; // microseconds since the origin that `started` reported
    int pixelFormat = 0; // 0 = B,G,R,x; 1 = R,G,B,x; 2 = not for preview
};

// One captured picture: const, reference-counted and cheap to copy; any thread may hold, read
// and drop it. The pixels stay where the capturer put them (a pooled shared-memory segment, an X
// reply, a byte array); the memory goes back to its owner when the last copy is dropped, so a
// receiver that keeps frames keeps the capturer's pool busy.
class CapturedFrame
{
public:
    CapturedFrame() = default;
    // `keeper` owns the memory at `bits`; it is released with the last copy of the frame.
    CapturedFrame(std::shared_ptr<const void> keeper, const uchar* bits, qsizetype byteCount, const FrameInfo& info)
        : m_keeper(std::move(keeper))
        , m_bits(bits)
        , m_byteCount(byteCount)
        , m_info(info)
    {
    }
    // A frame over an implicitly shared byte array (no copy of the pixels).
    static CapturedFrame fromBytes(const QByteArray& bytes, const FrameInfo& info)
    {
        auto keeper = std::make_shared<const QByteArray>(bytes);
        const auto* bits = reinterpret_cast<const uchar*>(keeper->constData());
        return CapturedFrame(std::move(keeper), bits, bytes.size(), info);
    }

    bool isNull() const { return m_bits == nullptr; }
    const uchar* bits() const { return m_bits; }
    qsizetype byteCount() const { return m_byteCount; }
    const FrameInfo& info() const { return m_info; }
    // The same pixels with another time stamp.
    CapturedFrame withTimestamp(qint64 timestampUs) const
    {
        CapturedFrame f = *this;
        f.m_info.timestampUs = timestampUs;
        return f;
    }
    // A deep copy of the pixels, for tests and tools.
    QByteArray toByteArray() const
    {
        return m_bits ? QByteArray(reinterpret_cast<const char*>(m_bits), m_byteCount) : QByteArray();
    }

private:
    std::shared_ptr<const void> m_keeper;
    const uchar* m_bits = nullptr;
    qsizetype m_byteCount = 0;
    FrameInfo m_info;
};

} // namespace orvanta::platform

Q_DECLARE_METATYPE(orvanta::platform::FrameInfo)
Q_DECLARE_METATYPE(orvanta::platform::CapturedFrame)
