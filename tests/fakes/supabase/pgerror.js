'use strict';
// Database errors in the REST layer's shape and with its HTTP statuses.

function restError(code, message, { details = null, hint = null } = {}) {
  return { code, details, hint, message };
}

function statusForSqlState(code, anonymous) {
  if (!code) return 500;
  if (code === '42501') return anonymous ? 401 : 403; // insufficient_privilege
  if (code === '23503' || code === '23505') return 409;
  if (code === '25006') return 405;
  if (code === 'P0001') return 400;
  if (code === '42883' || code === '42P01') return 404;
  if (code === '42P17') return 500;
  if (/^PT\d{3}$/.test(code)) return Number(code.slice(2));
  const cls = code.slice(0, 2);
  const byClass = {
    '08': 503, '09': 500, '0L': 403, '0P': 403, '25': 500, '28': 403, '2D': 500, '38': 500,
    '39': 500, '3B': 500, '40': 500, '53': 503, '54': 413, '55': 500, '57': 500, '58': 500,
    F0: 500, HV: 500, P0: 500, XX: 500,
  };
  return byClass[cls] ?? 400;
}

// err: an error of the pg client.
function fromPg(err, anonymous) {
  return {
    status: statusForSqlState(err.code, anonymous),
    body: restError(err.code ?? 'XX000', err.message, {
      details: err.detail ?? null,
      hint: err.hint ?? null,
    }),
  };
}

module.exports = { restError, statusForSqlState, fromPg };
