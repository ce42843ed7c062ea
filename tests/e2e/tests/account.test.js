// An account made and used through savrun-bridge against the backend
// stand-in over a real database: sign-up, the e-mailed code, the status and
// the generic table command.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, test } from "node:test";
import { skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";

let backend;
let standIn;

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("account");
  standIn = backend.standIn;
});

after(() => {
  backend?.stop();
});

const call = (command, args) => backend.call(command, args);
const standInCall = (method, path, body, bearer) => backend.standInCall(method, path, body, bearer);

test("sign up, confirm by code, and keep a project of one's own", { skip }, async () => {
  await standInCall("POST", "/__test/settings", { autoconfirm: false });
  const email = `e2e-${randomBytes(4).toString("hex")}@example.test`;

  const before = await call("account_status");
  assert.equal(before.ok, true, JSON.stringify(before));
  assert.equal(before.value.configured, true);
  assert.equal(before.value.user, null);

  const signedUp = await call("account_sign_up", { email, password: "clave-de-prueba-1", name: "Prueba E2E" });
  assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
  assert.equal(signedUp.value.user, null);
  assert.equal(signedUp.value.needsConfirmation, true);
  assert.match(signedUp.value.registration, /^[0-9a-f]{32}$/);

  const mail = await standInCall("GET", `/__test/mailbox?email=${encodeURIComponent(email)}`);
  assert.equal(mail.body.length, 1);
  const code = mail.body[0].code;
  const verified = await call("account_verify_code", {
    email,
    code: `${code.slice(0, 3)} ${code.slice(3)}`,
    registration: signedUp.value.registration,
  });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal(verified.value.email, email);

  const status = await call("account_status");
  assert.equal(status.value.user.email, email);
  assert.equal(status.value.user.name, "Prueba E2E");
  const identity = status.value.identity;
  assert.equal(identity.userId, status.value.user.id);

  // Someone else's project on the same backend.
  const other = await standInCall("POST", "/auth/v1/signup", {
    email: `otro-${randomBytes(4).toString("hex")}@example.test`,
    password: "clave-de-otro-1",
  });
  await standInCall("POST", "/__test/settings", { autoconfirm: true });
  const otherSession = await standInCall("POST", "/auth/v1/signup", {
    email: `otra-${randomBytes(4).toString("hex")}@example.test`,
    password: "clave-de-otra-1",
  });
  assert.ok(other.status === 200 && otherSession.body.access_token);
  const foreign = await standInCall(
    "POST",
    "/rest/v1/savrun_projects",
    { name: "Ajeno", path: "/srv/ajeno" },
    otherSession.body.access_token,
  );
  assert.equal(foreign.status, 201, JSON.stringify(foreign.body));

  const inserted = await call("db_request", {
    req: {
      identity,
      method: "POST",
      table: "savrun_projects",
      query: "select=id,name,user_id",
      body: { name: "Mío", path: "/home/prueba/mio" },
    },
  });
  assert.equal(inserted.ok, true, JSON.stringify(inserted));
  assert.equal(inserted.value.length, 1);
  assert.equal(inserted.value[0].user_id, identity.userId);

  const read = await call("db_request", {
    req: { identity, method: "GET", table: "savrun_projects", query: "select=name,user_id&order=name.asc" },
  });
  assert.equal(read.ok, true, JSON.stringify(read));
  assert.deepEqual(read.value, [{ name: "Mío", user_id: identity.userId }]);

  const probe = await call("db_status");
  assert.deepEqual(probe.value, { configured: true, host: new URL(standIn.url).host, error: null });

  // After sign-out the old identity is refused before anything is sent.
  const out = await call("account_sign_out");
  assert.equal(out.ok, true, JSON.stringify(out));
  const stale = await call("db_request", { req: { identity, method: "GET", table: "savrun_projects" } });
  assert.equal(stale.ok, false);
  assert.match(stale.error, /^\[ACCOUNT_REQUIRED\]/);
});
