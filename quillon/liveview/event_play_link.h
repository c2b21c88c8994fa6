// The way the SD-card playback session's callbacks reach the window that
// shows the playback. The slot owns the playback session and this link, so
// both live as long as the slot; the session's callbacks are registered
// with the link as their user pointer and handed on to whichever listener
// is attached. Detach returns only once no callback runs in the listener
// any more, so a window that detaches before it goes away is never called
// after that, whatever thread a late callback comes on (the reply worker's
// connect reports its status on the worker's own thread, which no
// disconnect of the session joins).
#pragma once

#include <shared_mutex>

class CEventPlayLink {
public:
    class Listener {
    public:
        // On the session's threads (and on the thread that connects it).
        virtual void OnEventPlayStatus(int nType, int nValue) = 0;
        virtual void OnEventPlayFrame(const char* pData, int nSize, const void* pFrmInfo, int nFrmInfoSize) = 0;

    protected:
        ~Listener() = default;
    };

    CEventPlayLink() = default;
    CEventPlayLink(const CEventPlayLink&) = delete;
    CEventPlayLink& operator=(const CEventPlayLink&) = delete;

    // Replaces the listener (null: none).
    void Attach(Listener* listener);
    // No listener; returns once every callback in the old one has returned.
    // Not from inside a callback.
    void Detach() { Attach(nullptr); }

    // The session's callbacks (user: the link).
    static void OnStatus(int nType, int nValue, void* pObj, unsigned nTag, void* user);
    static void OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned nTag, void* user);

private:
    std::shared_mutex m_lock;  // shared by callbacks, exclusive by Attach
    Listener* m_pListener = nullptr;
};
