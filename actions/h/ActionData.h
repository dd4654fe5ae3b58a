// ActionData: the record that one evaluation of an action fills from the
// action message's header (ActionFieldReceiver) and the state evaluation.
// Text fields are fixed buffers; text that does not fit is cut at the
// capacity, without an error.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "DownloadList.h"

class ActionParameterTable;

struct ActionData {
  std::uint32_t m_headerLength = 0;
  std::uint32_t m_partEnd = 0;
  std::uint32_t m_bodyType = 0;
  // While the header is read: the number of "activate-when" fields taken.
  std::uint8_t m_resultCode = 0;
  std::uint8_t m_cannotRun = 0;
  BufferOfSize<1024> m_siteContext;
  BufferOfSize<40> m_remedonContext;
  BufferOfSize<40> m_requiresDownloads;
  BufferOfSize<32> m_uiLine;
  BufferOfSize<40> m_distributionPeriod;
  std::uint32_t m_allowPostponeSeconds = 0;
  std::uint32_t m_autoRunSeconds = 0;
  BufferOfSize<1024> m_progressTitle;
  BufferOfSize<4096> m_progressText;
  BufferOfSize<40> m_postActionShutdown;
  std::uint32_t m_shutdownAllowCancel = 0;
  std::uint32_t m_shutdownPostponeSeconds = 0;
  BufferOfSize<1024> m_postActionMessageTitle;
  BufferOfSize<4096> m_postActionMessageText;
  ActionParameterTable* m_parameters = nullptr;
  DownloadList m_downloads;
};
