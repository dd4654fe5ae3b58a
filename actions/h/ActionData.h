// ActionData: the record that one evaluation of an action fills from the
// action message's header (ActionFieldReceiver) and the state evaluation.
// Header text fields are fixed buffers; text that does not fit is cut at the
// capacity, without an error. The message text and the script are owned
// NUL-terminated copies, cut at their first NUL. Not copyable.
#pragma once

#include <cstdint>
#include <memory>

#include "Buffer.h"
#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "Stringy.h"

class ActionParameterTable;
class Site;

struct ActionData {
  std::uint32_t m_headerLength = 0;
  std::uint32_t m_partEnd = 0;
  std::uint32_t m_bodyType = 0;
  // While the header is read: the number of "activate-when" fields taken.
  std::uint8_t m_resultCode = 0;
  std::uint8_t m_cannotRun = 0;
  // From the UI line: a console user was there when it was parsed, its
  // message, and its three flags (the first: the dialog is required).
  std::uint8_t m_userPresent = 0;
  Stringy m_uiMessage;
  std::uint8_t m_dialogRequired = 0;
  std::uint8_t m_uiFlag2 = 0;
  std::uint8_t m_uiFlag3 = 0;
  std::unique_ptr<char[]> m_messageText;
  std::uint32_t m_messageTextLength = 0;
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
  DownloadConfiguration m_downloadConfiguration;
  Stringy m_proxyUser;
  Stringy m_proxyPassword;  // a secret: never logged
  Stringy m_proxyServer;
  std::uint16_t m_proxyPort = 0;
  Stringy m_messageTitle;
  // The number in "remedon-context" and the site named by "site-context"
  // (not owned; valid while the evaluation's caller runs).
  std::uint32_t m_actionId = 0;
  Site* m_site = nullptr;
  std::unique_ptr<char[]> m_script;
  std::uint32_t m_scriptLength = 0;
};
