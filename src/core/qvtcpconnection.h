#pragma once
// The TCP sender's connection to the collector and the event loop that drives it, both used only
// on the send thread. Frames are queued in order and written completely while the loop runs;
// anything the collector sends is read and thrown away. An I/O error or reset ends the connection;
// the collector's end of stream does not (it may have half-closed and still read).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/qvpacketwriter.h"

namespace QUORVELLE {

class QVTcpConnection {
public:
    // Called from Run when an open connection ends (failed write, reset or other I/O error).
    using DisconnectFn = void (*)(void* ctx);

    QVTcpConnection(DisconnectFn onDisconnect, void* ctx);
    // asio rethrows from poll() only what a handler throws, and these handlers do not throw.
    ~QVTcpConnection();  // NOLINT(bugprone-exception-escape)
    QVTcpConnection(const QVTcpConnection&) = delete;
    QVTcpConnection& operator=(const QVTcpConnection&) = delete;

    // Opens a new IPv4 connection to `ip` (dotted form only) and `port` within `timeoutMs`;
    // replaces the current one. False when the address does not parse, the connect fails or
    // does not complete in time.
    bool Connect(const std::string& ip, uint16_t port, int timeoutMs);
    bool IsOpen() const;

    // Queues the frame (taken over whole, no copy) for the next Run. Nothing queued, and `frame`
    // left as it was, when no connection is open or when the frame would take the unwritten bytes
    // beyond `backlogLimit`.
    enum class SendResult { Queued, NotConnected, BacklogFull };
    SendResult Send(QVFrameBytes& frame, size_t backlogLimit);
    // Storage of a frame already written, for the next frame to be encoded into (empty when none
    // is spare), and the way back for storage that was not used.
    QVFrameBytes TakeSpare();
    void ReturnSpare(QVFrameBytes storage);
    // Memory held by the frames waiting to be written (their storage, at least their bytes).
    size_t BacklogBytes() const;
    size_t BacklogFrames() const;
    // Running totals over every connection: frames written completely, and frames that were queued
    // but thrown away unwritten because their connection ended.
    uint64_t FramesWritten() const;
    uint64_t FramesDiscarded() const;

    // Runs the event loop: at most `timeoutMs` milliseconds, returning after the first batch of
    // completed work; 0 only runs what is ready.
    void Run(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace QUORVELLE
