/*
 * Forwards the playback session's callbacks to whichever listener is attached. The callbacks read
 * the listener under a shared lock, and Attach replaces it under an exclusive one.
 */
#include "liveview/event_play_link.h"

#include <mutex>

void CEventPlayLink::Attach(Listener* listener) {
    // Taking the exclusive lock waits until every callback holding the shared lock has left, which
    // is what lets Detach promise that the old listener is no longer running.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_pListener = listener;
}

void CEventPlayLink::OnStatus(int nType, int nValue, void*, unsigned, void* user) {
    auto* link = static_cast<CEventPlayLink*>(user);
    if (!link) return;
    std::shared_lock<std::shared_mutex> lock(link->m_lock);
    if (link->m_pListener) link->m_pListener->OnEventPlayStatus(nType, nValue);
}

void CEventPlayLink::OnAVFrame(char* pData, int nSize, void* pFrmInfo, int nFrmInfoSize, unsigned, void* user) {
    auto* link = static_cast<CEventPlayLink*>(user);
    if (!link) return;
    std::shared_lock<std::shared_mutex> lock(link->m_lock);
    if (link->m_pListener) link->m_pListener->OnEventPlayFrame(pData, nSize, pFrmInfo, nFrmInfoSize);
}
