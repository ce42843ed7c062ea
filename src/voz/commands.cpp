#include "voz/commands.h"

#include "core/command_call.h"
#include "voz/meeting_audio.h"
#include "voz/meetings_state.h"
#include "voz/meetings.h"
#include "voz/models.h"

namespace savrun::voz {

core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"juntas_modelos_estado", kSync, {identity_opt()}, call_on<Juntas>(juntas_modelos_estado), kBlocking},
        {"juntas_modelos_descargar", kAsync, {identity_opt()}, call_on<Juntas>(juntas_modelos_descargar), kBlocking},
        {"juntas_iniciar", kSync, {identity_opt(), text("modo"), text_opt("archivo"), boolean_opt("guardarAudio")},
         call_on<Juntas>(juntas_iniciar), kBlocking},
        {"juntas_detener", kSync, {identity_opt(), text("sesion")}, call_on<Juntas>(juntas_detener), kBlocking},
        {"juntas_cancelar", kSync, {identity_opt(), text("sesion")}, call_on<Juntas>(juntas_cancelar), kBlocking},
        {"juntas_audio_uso", kSync, {identity_opt()}, call_on<Juntas>(juntas_audio_uso), kBlocking},
        {"juntas_audio_borrar", kSync, {identity_opt(), text_opt("sesion"), boolean_opt("completa")},
         call_on<Juntas>(juntas_audio_borrar), kBlocking},
    };
}

}  // namespace savrun::voz
