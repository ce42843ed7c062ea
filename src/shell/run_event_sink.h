// The events of agent runs, installations, sign-ins, meetings and the local
// backend's set-up go to every page through the shell's event hub.
#pragma once

#include <memory>

#include "agents/agents.h"
#include "auth/auth.h"
#include "core/install_events.h"
#include "local_supabase/setup_events.h"
#include "shell/events.h"
#include "voz/voz.h"

namespace savrun::shell {

// Emitting never fails here: a page that does not listen simply misses it.
std::shared_ptr<agents::RunEventSink> page_run_events(std::shared_ptr<const EventHub> hub);
std::shared_ptr<core::InstallEventSink> page_install_events(std::shared_ptr<const EventHub> hub);
std::shared_ptr<auth::LoginEventSink> page_login_events(std::shared_ptr<const EventHub> hub);
std::shared_ptr<voz::MeetingEventSink> page_meeting_events(std::shared_ptr<const EventHub> hub);
std::shared_ptr<local_supabase::LocalSbEventSink> page_local_sb_events(std::shared_ptr<const EventHub> hub);

}  // namespace savrun::shell
