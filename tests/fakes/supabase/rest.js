'use strict';
// The REST layer over schema public: tables and views under /rest/v1/<name>,
// functions under /rest/v1/rpc/<name>. Every request runs in its own transaction as
// the caller's role with the caller's claims, so grants and row security are the
// database's own.
const { fromPg, restError } = require('./pgerror');
const { QueryError, quoteIdent, selectSql, parseRequest, parseQueryString } = require('./query');

class RestFailure extends Error {
  constructor(status, body) {
    super(body.message);
    this.rest = { status, body };
  }
}

function parsePrefer(header) {
  const prefer = {};
  for (const item of String(header ?? '').split(',')) {
    const [k, v] = item.trim().split('=');
    if (k && v) prefer[k.trim()] = v.trim();
  }
  return prefer;
}

async function findRelation(client, name) {
  const r = await client.query(
    `select c.oid, c.relkind from pg_catalog.pg_class c
       join pg_catalog.pg_namespace n on n.oid = c.relnamespace
      where n.nspname = 'public' and c.relname = $1 and c.relkind in ('r', 'v', 'm', 'f', 'p')`,
    [name],
  );
  if (r.rowCount === 0) {
    throw new RestFailure(404, restError('PGRST205',
      `Could not find the table 'public.${name}' in the schema cache`));
  }
  const cols = await client.query(
    `select a.attname from pg_catalog.pg_attribute a
      where a.attrelid = $1 and a.attnum > 0 and not a.attisdropped order by a.attnum`,
    [r.rows[0].oid],
  );
  return { name, columns: cols.rows.map((c) => c.attname) };
}

async function primaryKey(client, name) {
  const r = await client.query(
    `select a.attname from pg_catalog.pg_index i
       join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
      where i.indrelid = ('public.' || quote_ident($1))::regclass and i.indisprimary
      order by array_position(i.indkey::int2[], a.attnum)`,
    [name],
  );
  return r.rows.map((x) => x.attname);
}

function checkPayloadColumns(rel, keys) {
  for (const key of keys) {
    if (!rel.columns.includes(key)) {
      throw new RestFailure(400, restError('PGRST204',
        `Could not find the '${key}' column of '${rel.name}' in the schema cache`));
    }
  }
}

function payloadRows(body) {
  if (body === undefined) throw new RestFailure(400, restError('PGRST102', 'Empty or invalid json'));
  if (Array.isArray(body)) {
    if (!body.every((x) => x && typeof x === 'object' && !Array.isArray(x))) {
      throw new RestFailure(400, restError('PGRST102', 'All object keys must match'));
    }
    return body;
  }
  if (body && typeof body === 'object') return [body];
  throw new RestFailure(400, restError('PGRST102', 'Empty or invalid json'));
}

const whereSql = (req) => (req.where.length ? ` where ${req.where.join(' and ')}` : '');

function contentRange(offset, n, total) {
  const tail = total == null ? '*' : String(total);
  return n > 0 ? `${offset}-${offset + n - 1}/${tail}` : `*/${tail}`;
}

async function readTable(client, rel, req, prefer) {
  const sel = selectSql(req.select, rel.name);
  let sql = `select ${sel} from public.${quoteIdent(rel.name)}${whereSql(req)}`;
  if (req.order) sql += ` order by ${req.order}`;
  if (req.limit != null) sql += ` limit ${req.limit}`;
  if (req.offset != null) sql += ` offset ${req.offset}`;
  const r = await client.query(
    `select coalesce(json_agg(_r), '[]')::text as body, count(*)::int as n from (${sql}) _r`, req.params);
  const { body, n } = r.rows[0];
  let total = null;
  if (prefer.count === 'exact') {
    const c = await client.query(
      `select count(*)::int as total from public.${quoteIdent(rel.name)}${whereSql(req)}`, req.params);
    total = c.rows[0].total;
  }
  const offset = req.offset ?? 0;
  const status = total != null && n < total && (req.limit != null || offset > 0) ? 206 : 200;
  return { status, body, headers: { 'Content-Range': contentRange(offset, n, total) } };
}

async function writeResult(client, rel, innerSql, params, req, prefer, emptyStatus) {
  const sel = selectSql(req.select, rel.name);
  const r = await client.query(
    `with _w as (${innerSql} returning ${sel}) select coalesce(json_agg(_w), '[]')::text as body, count(*)::int as n from _w`,
    params);
  const { body, n } = r.rows[0];
  const headers = { 'Content-Range': contentRange(0, n, prefer.count === 'exact' ? n : null) };
  if (prefer.return === 'representation') return { status: emptyStatus === 201 ? 201 : 200, body, headers };
  return { status: emptyStatus, body: null, headers };
}

async function insertRows(client, rel, req, prefer, body) {
  const rows = payloadRows(body);
  const keys = req.columns ?? [...new Set(rows.flatMap((row) => Object.keys(row)))];
  checkPayloadColumns(rel, keys);
  if (rows.length === 0) {
    return { status: 201, body: prefer.return === 'representation' ? '[]' : null, headers: {} };
  }
  const table = `public.${quoteIdent(rel.name)}`;
  const cols = keys.map(quoteIdent).join(', ');
  const params = [JSON.stringify(rows)];
  let sql = keys.length
    ? `insert into ${table} as ${quoteIdent(rel.name)} (${cols}) select ${cols} from jsonb_populate_recordset(null::${table}, $1::jsonb)`
    : `insert into ${table} as ${quoteIdent(rel.name)} select from jsonb_array_elements($1::jsonb)`;
  if (prefer.resolution === 'merge-duplicates' || prefer.resolution === 'ignore-duplicates') {
    const target = req.onConflict ?? (await primaryKey(client, rel.name));
    checkPayloadColumns(rel, target);
    if (prefer.resolution === 'ignore-duplicates') {
      sql += ` on conflict (${target.map(quoteIdent).join(', ')}) do nothing`;
    } else {
      const sets = keys.map((k) => `${quoteIdent(k)} = excluded.${quoteIdent(k)}`);
      sql += sets.length
        ? ` on conflict (${target.map(quoteIdent).join(', ')}) do update set ${sets.join(', ')}`
        : ` on conflict (${target.map(quoteIdent).join(', ')}) do nothing`;
    }
  }
  return writeResult(client, rel, sql, params, req, prefer, 201);
}

function requireFilter(req, verb) {
  // The platform rejects whole-table writes, as a safe-update guard does.
  if (req.filterCount === 0) {
    throw new RestFailure(400, restError('21000', `${verb} requires a WHERE clause`));
  }
}

async function updateRows(client, rel, req, prefer, body) {
  if (!body || typeof body !== 'object' || Array.isArray(body)) {
    throw new RestFailure(400, restError('PGRST102', 'Empty or invalid json'));
  }
  requireFilter(req, 'UPDATE');
  const keys = Object.keys(body);
  checkPayloadColumns(rel, keys);
  if (keys.length === 0) {
    return prefer.return === 'representation' ? { status: 200, body: '[]', headers: {} } : { status: 204, body: null, headers: {} };
  }
  const table = `public.${quoteIdent(rel.name)}`;
  const params = [...req.params, JSON.stringify(body)];
  const p = `$${params.length}`;
  const sets = keys.map((k) => `${quoteIdent(k)} = _p.${quoteIdent(k)}`).join(', ');
  const sql = `update ${table} as ${quoteIdent(rel.name)} set ${sets} from jsonb_populate_record(null::${table}, ${p}::jsonb) _p${whereSql(req)}`;
  return writeResult(client, rel, sql, params, req, prefer, 204);
}

async function deleteRows(client, rel, req, prefer) {
  requireFilter(req, 'DELETE');
  const sql = `delete from public.${quoteIdent(rel.name)} as ${quoteIdent(rel.name)}${whereSql(req)}`;
  return writeResult(client, rel, sql, req.params, req, prefer, 204);
}

async function findFunctions(client, name) {
  const r = await client.query(
    `select p.oid, p.proretset, p.pronargs, p.pronargdefaults, p.proargnames::text[] as proargnames, p.proargmodes::text[] as proargmodes,
            array(select pg_catalog.format_type(x, null) from unnest(p.proargtypes) x) as argtypes,
            t.typtype, p.prorettype = 'pg_catalog.void'::regtype as void
       from pg_catalog.pg_proc p
       join pg_catalog.pg_namespace n on n.oid = p.pronamespace
       join pg_catalog.pg_type t on t.oid = p.prorettype
      where n.nspname = 'public' and p.proname = $1 and p.prokind = 'f'`,
    [name],
  );
  return r.rows.map((f) => {
    const modes = f.proargmodes;
    const names = f.proargnames ?? [];
    const inputs = [];
    let typeAt = 0;
    const total = modes ? modes.length : f.pronargs;
    for (let i = 0; i < total; i += 1) {
      const mode = modes ? modes[i] : 'i';
      if (mode === 'i' || mode === 'b' || mode === 'v') {
        inputs.push({ name: names[i] ?? '', type: f.argtypes[typeAt] });
        typeAt += 1;
      }
    }
    const table = Boolean(modes && modes.includes('t'));
    return {
      inputs,
      required: inputs.slice(0, inputs.length - f.pronargdefaults).map((a) => a.name),
      setOf: f.proretset,
      composite: f.typtype === 'c' || table,
      void: f.void,
    };
  });
}

async function callFunction(client, name, body) {
  const args = body === undefined || body === null ? {} : body;
  if (typeof args !== 'object' || Array.isArray(args)) {
    throw new RestFailure(400, restError('PGRST102', 'Empty or invalid json'));
  }
  const keys = Object.keys(args).sort();
  const candidates = await findFunctions(client, name);
  const fn = candidates.find((f) => {
    const names = f.inputs.map((a) => a.name);
    return keys.every((k) => names.includes(k)) && f.required.every((k) => keys.includes(k));
  });
  if (!fn) {
    const withArgs = keys.length ? `(${keys.join(', ')})` : '';
    const message = keys.length
      ? `Could not find the function public.${name}${withArgs} in the schema cache`
      : `Could not find the function public.${name} without parameters in the schema cache`;
    const details = keys.length
      ? `Searched for the function public.${name} with parameters ${keys.join(', ')} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`
      : `Searched for the function public.${name} without parameters or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`;
    throw new RestFailure(404, restError('PGRST202', message, { details }));
  }
  const used = fn.inputs.filter((a) => keys.includes(a.name));
  const recordDef = used.map((a) => `${quoteIdent(a.name)} ${a.type}`).join(', ');
  const callArgs = used.map((a) => `${quoteIdent(a.name)} := _a.${quoteIdent(a.name)}`).join(', ');
  const from = used.length ? ` from jsonb_to_record($1::jsonb) as _a(${recordDef})` : '';
  const params = used.length ? [JSON.stringify(args)] : [];
  const call = `public.${quoteIdent(name)}(${callArgs})`;
  let sql;
  if (fn.void) {
    await client.query(`select ${call}${from}`, params);
    return { status: 204, body: null, headers: {} };
  }
  if (fn.setOf && fn.composite) {
    sql = `select coalesce(json_agg(_r), '[]')::text as body from (select _f.* ${from ? `${from},` : 'from'} lateral ${call} _f) _r`;
  } else if (fn.setOf) {
    sql = `select coalesce(json_agg(_f.v), '[]')::text as body ${from ? `${from},` : 'from'} lateral ${call} as _f(v)`;
  } else if (fn.composite) {
    sql = `select to_json(_f)::text as body ${from ? `${from},` : 'from'} lateral ${call} _f`;
  } else {
    sql = `select to_json(${call})::text as body${from}`;
  }
  const r = await client.query(sql, params);
  return { status: 200, body: r.rows[0]?.body ?? 'null', headers: {} };
}

// Runs one REST request. `caller` = { role, claims }. Answers { status, headers, body }.
async function handle(pool, caller, method, path, qs, headers, body) {
  const m = /^\/rest\/v1\/(rpc\/)?([^/]+)$/.exec(path);
  if (!m) return { status: 404, body: JSON.stringify(restError('PGRST125', `Invalid path specified in request URL`)) };
  const isRpc = Boolean(m[1]);
  const name = decodeURIComponent(m[2]);
  const prefer = parsePrefer(headers.prefer);
  const client = await pool.connect();
  let result;
  try {
    await client.query('begin');
    await client.query(`set local role ${quoteIdent(caller.role)}`);
    await client.query(
      `select set_config('request.jwt.claims', $1, true), set_config('request.method', $2, true),
              set_config('request.path', $3, true)`,
      [JSON.stringify(caller.claims), method, path],
    );
    if (isRpc) {
      if (method !== 'POST') throw new RestFailure(405, restError('PGRST101', 'Only POST is supported for functions by this stand-in'));
      if (parseQueryString(qs).length) {
        throw new QueryError('"failed to parse" (line 1, column 1)', 'query parameters on functions are not supported by this stand-in');
      }
      result = await callFunction(client, name, body);
    } else {
      const rel = await findRelation(client, name);
      const req = parseRequest(qs, rel.name);
      if (method === 'GET') result = await readTable(client, rel, req, prefer);
      else if (method === 'POST') result = await insertRows(client, rel, req, prefer, body);
      else if (method === 'PATCH') result = await updateRows(client, rel, req, prefer, body);
      else if (method === 'DELETE') result = await deleteRows(client, rel, req, prefer);
      else throw new RestFailure(405, restError('PGRST117', `Unsupported HTTP method: ${method}`));
    }
    await client.query('commit'); // deferred keys are checked here
  } catch (err) {
    await client.query('rollback').catch(() => {});
    if (err.rest) return { status: err.rest.status, headers: {}, body: JSON.stringify(err.rest.body) };
    if (err.code && typeof err.code === 'string' && err.severity) {
      const e = fromPg(err, caller.role === 'anon');
      return { status: e.status, headers: {}, body: JSON.stringify(e.body) };
    }
    throw err;
  } finally {
    client.release();
  }
  return result;
}

module.exports = { handle, parsePrefer };
