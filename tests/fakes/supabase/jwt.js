'use strict';
// HS256 tokens, the kind the backend's gateway, authentication service and REST
// layer share one secret for.
const crypto = require('node:crypto');

const b64url = (buf) => Buffer.from(buf).toString('base64url');

function sign(claims, secret) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(claims));
  const mac = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest();
  return `${head}.${body}.${b64url(mac)}`;
}

// Returns { claims } or { error } with the REST layer's wording.
function verify(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  const parts = String(token).split('.');
  if (parts.length !== 3) {
    return { error: `JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got ${parts.length})` };
  }
  let head;
  let claims;
  try {
    head = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return { error: 'JWSError (CompactDecodeError Invalid JSON)' };
  }
  if (!head || head.alg !== 'HS256') return { error: 'JWSError JWSInvalidSignature' };
  const expected = crypto.createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) {
    return { error: 'JWSError JWSInvalidSignature' };
  }
  if (!claims || typeof claims !== 'object' || Array.isArray(claims)) {
    return { error: 'JWSError (CompactDecodeError Invalid JSON)' };
  }
  if (typeof claims.exp === 'number' && claims.exp <= nowSeconds) {
    return { error: 'JWT expired', expired: true };
  }
  return { claims };
}

module.exports = { sign, verify };
