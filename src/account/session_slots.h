// Session slots in the credential store: "current" for the active account
// and one slot per parked account (its user id). A slot is one entry, or a
// header entry "savrun-partes:<n>" and n part entries when the session's
// JSON text is longer than 1000 UTF-16 code units.
//
// Every slot operation runs on a short-lived thread named "savrun-session"
// and its caller waits at most 8 seconds, because a credential-store call can
// hang. One such thread works on the store at a time in the whole process;
// an operation started meanwhile fails at once ("ocupado"). Failures are
// plain Spanish texts without a code.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/credential_entries.h"
#include "account/session.h"
#include "base/error.h"

namespace savrun::account {

inline constexpr std::string_view kCurrentSlot = "current";
inline constexpr std::string_view kSessionService = "Savrun.session";
inline constexpr std::string_view kLocalSessionService = "Savrun.session.local";
inline constexpr std::string_view kPartsHeaderPrefix = "savrun-partes:";
inline constexpr std::chrono::seconds kSessionStoreDeadline{8};

// Texts that callers recognise.
inline constexpr std::string_view kDamagedSlotPrefix = "Registro de sesión dañado o incompleto";
inline constexpr std::string_view kSlotOfAnotherUserText = "La sesión del llavero no pertenece a la ranura";
inline constexpr std::string_view kSessionStoreBusyText = "Llavero de sesión ocupado o no disponible";
inline constexpr std::string_view kSessionStoreTimeoutText = "El llavero de sesión no respondió a tiempo";

// The stored session of a slot, or none when the slot is empty.
TextResult<std::optional<Session>> read_session_slot(std::string_view slot_id);
// Replaces the slot's content with the session.
TextResult<void> write_session_slot(std::string_view slot_id, const Session& session);
// Empties the slot (an empty slot is fine).
TextResult<void> delete_session_slot(std::string_view slot_id);

// Clears the given slots of the local backend's service, in order, on the
// calling thread (the local reset's own session thread). None when the
// deadline had already passed once the store was free: nothing is answered.
std::optional<TextResult<void>> clear_local_sessions(const std::vector<std::string>& slot_ids,
                                                     std::chrono::steady_clock::time_point deadline);

// The credential-store service of the backend in force.
std::string_view session_service();

// The store the slots live in; the system's credential store unless
// another one is chosen (before the first slot operation).
void use_session_credential_entries(std::shared_ptr<CredentialEntries> entries);

// The pieces a JSON text is stored in: at most 1000 UTF-16 code units each,
// cut only between characters.
std::vector<std::string> split_session_text(std::string_view text);

}  // namespace savrun::account
