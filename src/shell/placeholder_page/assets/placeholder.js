// Stand-in page used when the native side is built without the front end:
// calls one command the way the real page does and shows the answer.
const COMMAND = "ui_state_read";

async function answerOf(response) {
  const answer = await response.json();
  if (answer.ok) return answer.value;
  throw answer.error;
}

async function windowInvoke(channel, command, args) {
  const response = await fetch(`${channel}call`, { method: "POST", body: JSON.stringify({ id: 1, cmd: command, args }) });
  return answerOf(response);
}

async function bridgeInvoke(command, args) {
  const match = /token=([0-9a-fA-F]+)/.exec(location.hash);
  const token = match ? match[1] : "";
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify(args),
  });
  return answerOf(response);
}

function invoke(command, args) {
  const channel = window.__savrun_native;
  return channel ? windowInvoke(channel, command, args) : bridgeInvoke(command, args);
}

// The end-to-end tests wait for the data-savrun-ready mark.
function show(ok, value) {
  const out = document.createElement("pre");
  out.id = "savrun-answer";
  out.dataset.savrunReady = "";
  out.dataset.command = COMMAND;
  out.dataset.ok = String(ok);
  out.textContent = JSON.stringify(value);
  document.getElementById("root").append(out);
}

invoke(COMMAND, {}).then(
  (value) => show(true, value),
  (error) => show(false, error),
);
