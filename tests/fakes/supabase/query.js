'use strict';
// The REST layer's query language (select lists, filters, logic trees, order, limit),
// turned into SQL over one table. Values always travel as untyped parameters, so the
// database casts them to the column's type exactly as the real layer lets it.

class QueryError extends Error {
  constructor(message, details = null, code = 'PGRST100') {
    super(message);
    this.rest = { status: 400, body: { code, details, hint: null, message } };
  }
}

const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns']);

const quoteIdent = (name) => `"${String(name).replace(/"/g, '""')}"`;

function quoteLiteral(text) {
  const s = String(text);
  if (s.includes('\0')) throw new QueryError('"failed to parse" (line 1, column 1)', 'NUL in a key');
  return `'${s.replace(/'/g, "''")}'`;
}

// application/x-www-form-urlencoded, as the real layer reads it ("+" is a blank).
function parseQueryString(qs) {
  const out = [];
  if (!qs) return out;
  for (const part of qs.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const rawKey = eq < 0 ? part : part.slice(0, eq);
    const rawValue = eq < 0 ? '' : part.slice(eq + 1);
    const decode = (s) => {
      try {
        return decodeURIComponent(s.replace(/\+/g, ' '));
      } catch {
        throw new QueryError(`"failed to parse query string (${part})" (line 1, column 1)`);
      }
    };
    out.push([decode(rawKey), decode(rawValue)]);
  }
  return out;
}

// Splits at `sep` outside parentheses and double quotes.
function splitTopLevel(text, sep = ',') {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let cur = '';
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      cur += ch;
      if (ch === '\\' && i + 1 < text.length) {
        cur += text[i + 1];
        i += 1;
      } else if (ch === '"') {
        quoted = false;
      }
      continue;
    }
    if (ch === '"') quoted = true;
    else if (ch === '(') depth += 1;
    else if (ch === ')') depth -= 1;
    if (ch === sep && depth === 0) {
      parts.push(cur);
      cur = '';
    } else {
      cur += ch;
    }
    if (depth < 0) throw new QueryError(`"failed to parse logic tree (${text})" (line 1, column 1)`);
  }
  if (depth !== 0 || quoted) throw new QueryError(`"failed to parse logic tree (${text})" (line 1, column 1)`);
  parts.push(cur);
  return parts;
}

function unquote(value) {
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.slice(1, -1).replace(/\\(.)/g, '$1');
  }
  return value;
}

// "meta->work->>status" → { column: "meta", path: [{op:"->",key:"work"},{op:"->>",key:"status"}] }
function parseField(text) {
  const field = text.trim();
  const m = /^([^-:>]+)((?:->>?[^-:>]+)*)$/.exec(field);
  if (!m || m[1].trim() === '') throw new QueryError(`"failed to parse field (${text})" (line 1, column 1)`);
  const column = m[1].trim();
  const path = [];
  const re = /(->>?)([^-:>]+)/g;
  let step;
  while ((step = re.exec(m[2])) !== null) path.push({ op: step[1], key: step[2] });
  return { column, path };
}

function fieldSql(field, tableName) {
  let sql = `${quoteIdent(tableName)}.${quoteIdent(field.column)}`;
  for (const step of field.path) {
    const key = /^-?\d+$/.test(step.key) ? step.key : quoteLiteral(step.key);
    sql += `${step.op}${key}`;
  }
  return sql;
}

function fieldName(field) {
  return field.path.length > 0 ? field.path[field.path.length - 1].key : field.column;
}

const CAST = /^[A-Za-z_][A-Za-z0-9_ ]*(\[\])?$/;

// select=alias:col->a->>b::cast,*
function selectSql(select, tableName) {
  const text = select == null || select.trim() === '' ? '*' : select;
  const items = [];
  for (const raw of splitTopLevel(text)) {
    const item = raw.trim();
    if (item === '*') {
      items.push(`${quoteIdent(tableName)}.*`);
      continue;
    }
    if (item.includes('(') || item.startsWith('...')) {
      throw new QueryError(`"failed to parse select parameter (${text})" (line 1, column 1)`,
        'embedded resources are not supported by this stand-in');
    }
    let rest = item;
    let alias = null;
    const colon = /^([A-Za-z_][A-Za-z0-9_]*):(?!:)/.exec(rest);
    if (colon) {
      alias = colon[1];
      rest = rest.slice(colon[0].length);
    }
    let cast = null;
    const castAt = rest.indexOf('::');
    if (castAt >= 0) {
      cast = rest.slice(castAt + 2).trim();
      rest = rest.slice(0, castAt);
      if (!CAST.test(cast)) throw new QueryError(`"failed to parse select parameter (${text})" (line 1, column 1)`);
    }
    const field = parseField(rest);
    let sql = fieldSql(field, tableName);
    if (cast) sql = `(${sql})::${cast}`;
    items.push(`${sql} as ${quoteIdent(alias ?? fieldName(field))}`);
  }
  return items.join(', ');
}

const OPS = {
  eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=',
  like: 'like', ilike: 'ilike', match: '~', imatch: '~*',
  cs: '@>', cd: '<@', ov: '&&',
};
const FTS = { fts: 'to_tsquery', plfts: 'plainto_tsquery', phfts: 'phraseto_tsquery', wfts: 'websearch_to_tsquery' };

// "not.eq.5", "in.(a,b)", "is.null", "fts(spanish).word" against one column expression.
function conditionSql(lhs, opValue, params, original) {
  let rest = opValue;
  let negate = false;
  if (rest.startsWith('not.')) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf('.');
  if (dot < 0) throw new QueryError(`"failed to parse filter (${original})" (line 1, column 1)`);
  const opFull = rest.slice(0, dot);
  const value = rest.slice(dot + 1);
  const ftsMatch = /^(fts|plfts|phfts|wfts)(?:\(([A-Za-z_]+)\))?$/.exec(opFull);
  let sql;
  const param = (v) => {
    params.push(v);
    return `$${params.length}`;
  };
  if (opFull in OPS) {
    let v = unquote(value);
    if (opFull === 'like' || opFull === 'ilike') v = v.replace(/\*/g, '%');
    sql = `${lhs} ${OPS[opFull]} ${param(v)}`;
  } else if (opFull === 'in') {
    const m = /^\((.*)\)$/s.exec(value);
    if (!m) throw new QueryError(`"failed to parse filter (${original})" (line 1, column 1)`);
    const items = m[1] === '' ? [] : splitTopLevel(m[1]).map((s) => unquote(s.trim()));
    sql = items.length === 0 ? 'false' : `${lhs} in (${items.map((v) => param(v)).join(', ')})`;
  } else if (opFull === 'is') {
    const word = { null: 'null', true: 'true', false: 'false', unknown: 'unknown' }[value.toLowerCase()];
    if (!word) throw new QueryError(`"failed to parse filter (${original})" (line 1, column 1)`);
    sql = `${lhs} is ${word}`;
  } else if (ftsMatch) {
    const config = ftsMatch[2] ? `${quoteLiteral(ftsMatch[2])}::regconfig, ` : '';
    sql = `${lhs} @@ ${FTS[ftsMatch[1]]}(${config}${param(unquote(value))})`;
  } else {
    throw new QueryError(`"failed to parse filter (${original})" (line 1, column 1)`);
  }
  return negate ? `not (${sql})` : sql;
}

// One item of a logic tree: "and(...)", "not.or(...)" or "field.op.value".
function logicItemSql(item, tableName, params) {
  const text = item.trim();
  const group = /^(not\.)?(and|or)\((.*)\)$/s.exec(text);
  if (group) return logicGroupSql(group[2], Boolean(group[1]), group[3], tableName, params);
  const dot = text.indexOf('.');
  if (dot < 0) throw new QueryError(`"failed to parse logic tree (${text})" (line 1, column 1)`);
  const field = parseField(text.slice(0, dot));
  return conditionSql(fieldSql(field, tableName), text.slice(dot + 1), params, text);
}

function logicGroupSql(kind, negate, inner, tableName, params) {
  const parts = splitTopLevel(inner).map((p) => logicItemSql(p, tableName, params));
  if (parts.length === 0) throw new QueryError(`"failed to parse logic tree (${inner})" (line 1, column 1)`);
  const joined = `(${parts.map((p) => `(${p})`).join(kind === 'and' ? ' and ' : ' or ')})`;
  return negate ? `not ${joined}` : joined;
}

function orderSql(order, tableName) {
  return splitTopLevel(order).map((raw) => {
    const segs = raw.trim().split('.');
    let nulls = '';
    let dir = '';
    while (segs.length > 1) {
      const last = segs[segs.length - 1];
      if (last === 'nullsfirst' || last === 'nullslast') {
        nulls = last === 'nullsfirst' ? ' nulls first' : ' nulls last';
      } else if (last === 'asc' || last === 'desc') {
        dir = ` ${last}`;
      } else {
        break;
      }
      segs.pop();
    }
    return `${fieldSql(parseField(segs.join('.')), tableName)}${dir}${nulls}`;
  }).join(', ');
}

function nonNegativeInt(name, text) {
  if (!/^\d+$/.test(text)) throw new QueryError(`"failed to parse ${name} parameter (${text})" (line 1, column 1)`);
  return Number(text);
}

// Parses a query string for one table. Filters become a WHERE clause over `tableName`.
function parseRequest(qs, tableName) {
  const req = {
    select: null, order: null, limit: null, offset: null, onConflict: null, columns: null,
    where: [], params: [], filterCount: 0,
  };
  for (const [key, value] of parseQueryString(qs)) {
    if (key === 'select') req.select = value;
    else if (key === 'order') req.order = orderSql(value, tableName);
    else if (key === 'limit') req.limit = nonNegativeInt('limit', value);
    else if (key === 'offset') req.offset = nonNegativeInt('offset', value);
    else if (key === 'on_conflict') req.onConflict = value.split(',').map((c) => c.trim()).filter(Boolean);
    else if (key === 'columns') req.columns = value.split(',').map((c) => c.trim()).filter(Boolean);
    else {
      const logic = /^(not\.)?(and|or)$/.exec(key);
      if (logic) {
        const m = /^\((.*)\)$/s.exec(value);
        if (!m) throw new QueryError(`"failed to parse logic tree (${value})" (line 1, column 1)`);
        req.where.push(logicGroupSql(logic[2], Boolean(logic[1]), m[1], tableName, req.params));
      } else {
        if (key.includes('.')) {
          throw new QueryError(`"failed to parse filter (${key})" (line 1, column 1)`,
            'filters on embedded resources are not supported by this stand-in');
        }
        const field = parseField(key);
        req.where.push(conditionSql(fieldSql(field, tableName), value, req.params, `${key}=${value}`));
      }
      req.filterCount += 1;
    }
  }
  return req;
}

module.exports = {
  QueryError, RESERVED, quoteIdent, quoteLiteral, parseQueryString, splitTopLevel, parseField,
  selectSql, parseRequest,
};
