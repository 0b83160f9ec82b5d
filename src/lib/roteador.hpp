#pragma once
// The command router: the one command handler of the window shell.
//
// It finds the command by its exact name, takes the command's arguments out of the call's JSON
// object, runs the body and answers the call: a JSON value that fulfils it, or a JSON string
// that rejects it. Eleven commands run inline, on the thread that delivered the call; `atualizar`,
// `notas_servidor` and `atualizar_launcher` move the whole call into a task of the program's
// task runner and answer from there. Missing or ill-typed arguments reject the call before any
// body runs, with the texts
//   "invalid args `{key}` for command `{name}`: {detail}"
// where the detail is "command {name} missing required key {key}", the JSON reader's type
// mismatch ("invalid type: integer `5`, expected a string"), or, for a call whose arguments came
// as raw bytes, "command {name} expected a value for key {key} but the IPC call used a bytes
// payload". Other keys of the object are never read. The router keeps no state and makes no
// check of its own on the calling page; the shell admits the call first.
#include "plataforma/aplicativo.hpp"

namespace orvalda::lib {

// True for the fourteen command names, whatever the command then answers; false for any other
// name, which the shell rejects with "Command {} not found".
bool despachar_comando(plataforma::ChamadaComando chamada);

} // namespace orvalda::lib
