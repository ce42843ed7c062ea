// A stand-in for the Docker engine on a Unix socket, speaking the part of
// the Engine API that the local backend uses. Its whole state is one JSON
// file, read again at every request so a test can change it between calls:
//   {
//     "version": "28.0.4", "apiVersion": "1.47",
//     "containers": [{"Id", "Names": ["/name"], "Labels": {}, "State": "running", ...}],
//     "networks": [{"Id", "Name", "Labels": {}}],
//     "volumes": [{"Name", "Labels": {}}],
//     "images": ["repository:tag", ...]   (absent: every image is present),
//     "fail": {"<METHOD> <path without version>": {"status": 500, "message": "..."}}
//   }
// Stops, removals, creations and exec starts are written back to the file.
// An image pull of a present image answers the progress lines an engine
// sends for an image that is up to date; of another one, the engine's
// answer when the registry cannot be reached.
// Every request is appended as "<METHOD> <target>" to the file named by the
// third argument, when given, and as one JSON line {"head", "body"} (the head
// as received: request line and header lines in their order and spelling) to
// the file named by the fourth.
//
// Further state keys for the proxy's tests:
//   "chunked": true          answers are sent with chunked transfer coding;
//   "logBytes": N            a followed log stream sends N bytes of frames and
//                            ends (without it, a followed stream never ends);
//   "garbage": true          every answer is a few bytes that are not HTTP.
//   "psql": {"bin", "host", "port", "dbname"}  an exec start of a "psql" command runs
//                            that psql against that server (the client's
//                            stdin relayed to it, its output sent back in the
//                            multiplexed framing of a non-terminal exec, its
//                            exit code kept for the exec's inspection).
// Containers may carry "NetPorts" (the inspection's port map; derived from
// HostConfig.PortBindings on creation) and "Networks" (names; derived from
// HostConfig.NetworkMode). Networks may carry Driver, Options, EnableIPv4,
// EnableIPv6 and Internal.
// Any other attach or exec start carrying Upgrade is answered "101 UPGRADED"
// and then echoes what the client sends.
//
// Usage: node server.js <socket path> <state file> [request log] [raw log]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');

const [socketPath, statePath, logPath, rawPath] = process.argv.slice(2);
if (!socketPath || !statePath) {
  process.stderr.write('usage: node server.js <socket> <state.json> [log]\n');
  process.exit(2);
}

function readState() {
  const state = JSON.parse(fs.readFileSync(statePath, 'utf8'));
  state.containers = state.containers || [];
  state.networks = state.networks || [];
  state.volumes = state.volumes || [];
  state.fail = state.fail || {};
  state.execs = state.execs || {};
  return state;
}

function writeState(state) {
  fs.writeFileSync(statePath, JSON.stringify(state, null, 2));
}

function send(res, status, body, state) {
  const text = body === undefined ? '' : JSON.stringify(body);
  const headers = {
    'Content-Type': 'application/json',
    'Api-Version': (state && state.apiVersion) || '1.47',
    'Docker-Experimental': 'false',
    'Ostype': 'linux',
    'Server': `Docker/${(state && state.version) || '28.0.4'} (linux)`,
  };
  if (state && state.chunked && text) {
    res.writeHead(status, headers);
    res.write(text.slice(0, 5));
    return res.end(text.slice(5));
  }
  headers['Content-Length'] = Buffer.byteLength(text);
  res.writeHead(status, headers);
  res.end(text);
}

function rawHead(req) {
  let head = `${req.method} ${req.url} HTTP/${req.httpVersion}\r\n`;
  for (let i = 0; i < req.rawHeaders.length; i += 2) head += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`;
  return head;
}

function record(req, body) {
  if (rawPath) fs.appendFileSync(rawPath, JSON.stringify({ head: rawHead(req), body }) + '\n');
}

function hexId() {
  let id = '';
  while (id.length < 64) id += Math.random().toString(16).slice(2);
  return id.slice(0, 64);
}

// One stdout frame of the multiplexed log stream.
function logFrame(payload) {
  const header = Buffer.alloc(8);
  header[0] = 1;
  header.writeUInt32BE(payload.length, 4);
  return Buffer.concat([header, payload]);
}

function streamLogs(req, res, state) {
  res.writeHead(200, { 'Content-Type': 'application/vnd.docker.multiplexed-stream' });
  const follow = new URL(req.url, 'http://docker').searchParams.get('follow');
  if (!(follow === '1' || follow === 'true')) return res.end(logFrame(Buffer.from('linea\n')));
  if (state.logBytes === undefined) {
    const timer = setInterval(() => res.write(logFrame(Buffer.from(`linea ${Date.now()}\n`))), 50);
    res.on('close', () => clearInterval(timer));
    return undefined;
  }
  const line = Buffer.alloc(32767, 'x');
  line[line.length - 1] = 10;
  const frame = logFrame(line);
  let left = state.logBytes;
  const pump = () => {
    while (left > 0) {
      const piece = left >= frame.length ? frame : logFrame(Buffer.alloc(Math.max(1, left - 8), 'y'));
      left -= piece.length;
      if (!res.write(piece)) return res.once('drain', pump);
    }
    return res.end();
  };
  return pump();
}

function notFound(res, state, what) {
  send(res, 404, { message: `No such ${what}` }, state);
}

// The "label" entries of a filters query as "key" or "key=value" texts.
function labelFilters(query) {
  const raw = query.get('filters');
  if (!raw) return [];
  const filters = JSON.parse(raw);
  const label = filters.label || {};
  return Array.isArray(label) ? label : Object.keys(label).filter((k) => label[k]);
}

function matchesLabels(labels, wanted) {
  return wanted.every((entry) => {
    const eq = entry.indexOf('=');
    if (eq < 0) return Object.prototype.hasOwnProperty.call(labels || {}, entry);
    return (labels || {})[entry.slice(0, eq)] === entry.slice(eq + 1);
  });
}

function findContainer(state, ref) {
  return state.containers.find(
    (c) => c.Id === ref || (ref.length >= 12 && c.Id.startsWith(ref)) || (c.Names || []).includes(`/${ref}`),
  );
}

function hasTag(ref) {
  return ref.includes('@') || ref.slice(ref.lastIndexOf('/') + 1).includes(':');
}

// "name:tag" of an image reference ("latest" when it names none).
function withTag(ref) {
  return hasTag(ref) ? ref : `${ref}:latest`;
}

function imagePresent(state, ref) {
  if (!Array.isArray(state.images)) return true;
  return state.images.map(withTag).includes(withTag(ref));
}

function volumeView(v) {
  return {
    CreatedAt: v.CreatedAt || '2025-01-01T00:00:00Z', Driver: v.Driver || 'local', Labels: v.Labels || {},
    Mountpoint: `/var/lib/docker/volumes/${v.Name}/_data`, Name: v.Name, Options: v.Options || null, Scope: v.Scope || 'local',
  };
}

function findNetwork(state, ref) {
  return state.networks.find((n) => n.Id === ref || n.Name === ref || (ref.length >= 12 && n.Id.startsWith(ref)));
}

function networksOf(c) {
  const names = c.Networks || ((c.HostConfig || {}).NetworkMode ? [(c.HostConfig || {}).NetworkMode] : []);
  const out = {};
  for (const name of names) out[name] = { NetworkID: name };
  return out;
}

// Exposed ports of a creation's bindings, as the inspection shows them.
function portsOf(hostConfig) {
  const bindings = (hostConfig || {}).PortBindings;
  if (!bindings) return null;
  const out = {};
  for (const key of Object.keys(bindings)) {
    out[key] = (bindings[key] || []).map((b) => ({ HostIp: b.HostIp || '', HostPort: b.HostPort || '' }));
  }
  return out;
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://docker');
  const path = url.pathname.replace(/^\/v[0-9.]+\//, '/');
  if (logPath) fs.appendFileSync(logPath, `${req.method} ${req.url}\n`);
  const state = readState();
  const isLogs = /^\/containers\/[^/]+\/logs$/.test(path) && req.method === 'GET';
  const body = isLogs ? '' : await readBody(req);
  record(req, body);
  if (state.garbage) return res.socket.end('no soy HTTP');
  const failure = state.fail[`${req.method} ${path}`];
  if (failure) return send(res, failure.status || 500, { message: failure.message || 'falla inyectada' }, state);
  const seg = path.split('/').filter(Boolean);
  const m = req.method;

  if (path === '/_ping' && (m === 'GET' || m === 'HEAD')) {
    res.writeHead(200, { 'Api-Version': state.apiVersion || '1.47', 'Ostype': 'linux', 'Content-Type': 'text/plain' });
    return res.end(m === 'HEAD' ? undefined : 'OK');
  }
  if (path === '/version' && m === 'GET') {
    return send(res, 200, {
      Platform: { Name: 'Docker Engine - Community' },
      Components: [{ Name: 'Engine', Version: state.version }],
      Version: state.version, ApiVersion: state.apiVersion || '1.47', MinAPIVersion: '1.24',
      Os: 'linux', Arch: 'amd64', KernelVersion: '6.1.0', GoVersion: 'go1.23.7', GitCommit: 'stand-in',
    }, state);
  }
  if (path === '/info' && m === 'GET') {
    const running = state.containers.filter((c) => c.State === 'running').length;
    return send(res, 200, {
      ID: 'STND:INXX:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000', Containers: state.containers.length,
      ContainersRunning: running, ContainersPaused: 0, ContainersStopped: state.containers.length - running,
      Images: (state.images || []).length, Driver: 'overlay2', DockerRootDir: '/var/lib/docker',
      MemoryLimit: true, SwapLimit: true, CgroupDriver: 'systemd', CgroupVersion: '2', NCPU: 4,
      MemTotal: 8 * 1024 * 1024 * 1024, Name: 'stand-in', ServerVersion: state.version, OperatingSystem: 'Debian GNU/Linux 12 (bookworm)',
      OSType: 'linux', Architecture: 'x86_64', KernelVersion: '6.1.0', IndexServerAddress: 'https://index.docker.io/v1/',
      RegistryConfig: { IndexConfigs: {}, InsecureRegistryCIDRs: ['127.0.0.0/8'], Mirrors: [] },
      SecurityOptions: ['name=seccomp,profile=builtin', 'name=cgroupns'], Warnings: null,
    }, state);
  }
  if (path === '/images/create' && m === 'POST') {
    const image = url.searchParams.get('fromImage') || '';
    const tag = url.searchParams.get('tag') || 'latest';
    const ref = hasTag(image) ? image : `${image}:${tag}`;
    if (!imagePresent(state, ref)) {
      return send(res, 500, { message: `Get "https://registry-1.docker.io/v2/": dial tcp: lookup registry-1.docker.io: no such host` }, state);
    }
    res.writeHead(200, { 'Content-Type': 'application/json', 'Api-Version': state.apiVersion || '1.47' });
    // The repository's path without its registry, as the engine names it.
    const cut = ref.includes('@') ? ref.indexOf('@') : ref.lastIndexOf(':');
    const parts = ref.slice(0, cut).split('/');
    if (parts.length > 1 && /[.:]|^localhost$/.test(parts[0])) parts.shift();
    const repository = parts.length === 1 ? `library/${parts[0]}` : parts.join('/');
    const lines = [
      { status: `Pulling from ${repository}`, id: ref.slice(cut + 1) },
      { status: `Digest: sha256:${'0'.repeat(64)}` },
      { status: `Status: Image is up to date for ${ref}` },
    ];
    return res.end(lines.map((l) => JSON.stringify(l)).join('\r\n') + '\r\n');
  }
  if (seg[0] === 'images' && seg.length >= 3 && seg[seg.length - 1] === 'json' && m === 'GET') {
    const ref = decodeURIComponent(seg.slice(1, -1).join('/'));
    if (!imagePresent(state, ref)) return notFound(res, state, `image: ${ref}`);
    return send(res, 200, { Id: `sha256:${'0'.repeat(64)}`, RepoTags: [withTag(ref)], Os: 'linux', Architecture: 'amd64' }, state);
  }
  if (path === '/containers/json' && m === 'GET') {
    const wanted = labelFilters(url.searchParams);
    const all = url.searchParams.get('all') === '1' || url.searchParams.get('all') === 'true';
    return send(res, 200, state.containers
      .filter((c) => all || c.State === 'running')
      .filter((c) => matchesLabels(c.Labels, wanted)), state);
  }
  if (seg[0] === 'containers' && seg.length === 3 && seg[2] === 'json' && m === 'GET') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    return send(res, 200, {
      Id: c.Id, Name: (c.Names || [''])[0], State: { Status: c.State, Running: c.State === 'running' },
      Config: { Labels: c.Labels || {}, Image: c.Image || '' },
      HostConfig: Object.assign({ NetworkMode: 'default' }, c.HostConfig || {}),
      NetworkSettings: { Ports: c.NetPorts === undefined ? {} : c.NetPorts, Networks: networksOf(c) },
    }, state);
  }
  if (path === '/containers/create' && m === 'POST') {
    const spec = JSON.parse(body || '{}');
    const name = url.searchParams.get('name');
    const c = {
      Id: hexId(), Names: name ? [`/${name}`] : [], Image: spec.Image || '', Command: '', Created: Math.floor(Date.now() / 1000),
      Labels: spec.Labels || {}, State: 'created', Status: 'Created', HostConfig: spec.HostConfig || {}, Ports: [],
      NetPorts: portsOf(spec.HostConfig),
    };
    state.containers.push(c);
    writeState(state);
    return send(res, 201, { Id: c.Id, Warnings: [] }, state);
  }
  if (isLogs) {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    return streamLogs(req, res, state);
  }
  if (seg[0] === 'containers' && seg.length === 3 && seg[2] === 'wait' && m === 'POST') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    return send(res, 200, { StatusCode: 0 }, state);
  }
  if (seg[0] === 'containers' && seg.length === 3 && seg[2] === 'archive' && m === 'PUT') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    return send(res, 200, undefined, state);
  }
  if (seg[0] === 'containers' && seg.length === 3 && seg[2] === 'start' && m === 'POST') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    if (c.State === 'running') return send(res, 304, undefined, state);
    c.State = 'running';
    writeState(state);
    return send(res, 204, undefined, state);
  }
  if (seg[0] === 'containers' && seg.length === 3 && seg[2] === 'stop' && m === 'POST') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    if (c.State !== 'running') return send(res, 304, undefined, state);
    c.State = 'exited';
    writeState(state);
    return send(res, 204, undefined, state);
  }
  if (seg[0] === 'containers' && seg.length === 2 && m === 'DELETE') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    state.containers = state.containers.filter((x) => x !== c);
    writeState(state);
    return send(res, 204, undefined, state);
  }
  if (seg[0] === 'containers' && seg.length === 3 && seg[2] === 'exec' && m === 'POST') {
    const c = findContainer(state, seg[1]);
    if (!c) return notFound(res, state, `container: ${seg[1]}`);
    const exec = JSON.parse(body || '{}');
    const id = Date.now().toString(16).padStart(12, '0') + Math.random().toString(16).slice(2, 14);
    state.execs[id] = { container: c.Id, cmd: exec.Cmd || [] };
    writeState(state);
    return send(res, 201, { Id: id }, state);
  }
  if (seg[0] === 'exec' && seg.length === 3 && seg[2] === 'start' && m === 'POST') {
    if (!state.execs[seg[1]]) return notFound(res, state, `exec instance: ${seg[1]}`);
    state.execs[seg[1]].started = true;
    writeState(state);
    res.writeHead(200, { 'Content-Type': 'application/vnd.docker.raw-stream' });
    return res.end();
  }
  if (seg[0] === 'exec' && seg.length === 3 && seg[2] === 'json' && m === 'GET') {
    const e = state.execs[seg[1]];
    if (!e) return notFound(res, state, `exec instance: ${seg[1]}`);
    return send(res, 200, { ID: seg[1], Running: false, ExitCode: e.exitCode || 0 }, state);
  }
  if (path === '/networks' && m === 'GET') {
    const wanted = labelFilters(url.searchParams);
    return send(res, 200, state.networks.filter((n) => matchesLabels(n.Labels, wanted)), state);
  }
  if (seg[0] === 'networks' && seg.length === 2 && m === 'GET') {
    const n = findNetwork(state, seg[1]);
    if (!n) return notFound(res, state, `network: ${seg[1]}`);
    // Engines of API 1.48 on answer EnableIPv4; a network may say null.
    return send(res, 200, Object.assign({ EnableIPv4: true }, n), state);
  }
  if (path === '/networks/create' && m === 'POST') {
    const spec = JSON.parse(body || '{}');
    if (findNetwork(state, spec.Name || '')) return send(res, 409, { message: `network with name ${spec.Name} already exists` }, state);
    const n = {
      Id: hexId(), Name: spec.Name, Driver: spec.Driver || 'bridge', Options: spec.Options || {},
      EnableIPv6: !!spec.EnableIPv6, Internal: !!spec.Internal, Labels: spec.Labels || {},
    };
    state.networks.push(n);
    writeState(state);
    return send(res, 201, { Id: n.Id, Warning: '' }, state);
  }
  if (seg[0] === 'networks' && seg.length === 2 && m === 'DELETE') {
    const n = findNetwork(state, seg[1]);
    if (!n) return notFound(res, state, `network: ${seg[1]}`);
    state.networks = state.networks.filter((x) => x !== n);
    writeState(state);
    return send(res, 204, undefined, state);
  }
  if (path === '/volumes' && m === 'GET') {
    const wanted = labelFilters(url.searchParams);
    return send(res, 200, { Volumes: state.volumes.filter((v) => matchesLabels(v.Labels, wanted)), Warnings: null }, state);
  }
  if (path === '/volumes/create' && m === 'POST') {
    const spec = JSON.parse(body || '{}');
    // A volume of that name is answered as it is, as an engine does.
    let v = state.volumes.find((x) => x.Name === spec.Name);
    if (!v) {
      v = { Name: spec.Name || hexId(), Driver: spec.Driver || 'local', Labels: spec.Labels || {}, Options: spec.DriverOpts || {}, Scope: 'local' };
      state.volumes.push(v);
      writeState(state);
    }
    return send(res, 201, volumeView(v), state);
  }
  if (seg[0] === 'volumes' && seg.length === 2 && m === 'GET') {
    const v = state.volumes.find((x) => x.Name === seg[1]);
    if (!v) return notFound(res, state, `volume: ${seg[1]}`);
    return send(res, 200, volumeView(v), state);
  }
  if (seg[0] === 'volumes' && seg.length === 2 && m === 'DELETE') {
    const v = state.volumes.find((x) => x.Name === seg[1]);
    if (!v) return notFound(res, state, `volume: ${seg[1]}`);
    state.volumes = state.volumes.filter((x) => x !== v);
    writeState(state);
    return send(res, 204, undefined, state);
  }
  return send(res, 404, { message: `page not found: ${m} ${path}` }, state);
}

// One frame of a non-terminal exec's output: stream 1 or 2.
function streamFrame(stream, payload) {
  const header = Buffer.alloc(8);
  header[0] = stream;
  header.writeUInt32BE(payload.length, 4);
  return Buffer.concat([header, payload]);
}

function relayPsql(req, socket, head, execId, psql, args) {
  // The test's own database in place of the one the command names.
  if (psql.dbname) args = args.map((a, i) => (i > 0 && args[i - 1] === '-d' ? psql.dbname : a));
  const child = spawn(psql.bin || 'psql', args, {
    env: { PATH: '/usr/bin:/bin', PGHOST: psql.host, PGPORT: String(psql.port || 5432), PGCONNECT_TIMEOUT: '10' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  // The start request's own body came with the upgrade: it is not input.
  let skip = Number(req.headers['content-length'] || 0);
  const input = (data) => {
    if (skip > 0) {
      const dropped = Math.min(skip, data.length);
      skip -= dropped;
      data = data.subarray(dropped);
    }
    if (data.length) child.stdin.write(data);
  };
  child.stdin.on('error', () => {});
  if (head && head.length) input(head);
  socket.on('data', input);
  socket.on('end', () => child.stdin.end());
  socket.on('error', () => child.kill('SIGKILL'));
  child.stdout.on('data', (d) => socket.write(streamFrame(1, d)));
  child.stderr.on('data', (d) => socket.write(streamFrame(2, d)));
  child.on('close', (code) => {
    const state = readState();
    if (state.execs[execId]) state.execs[execId].exitCode = code === null ? 137 : code;
    writeState(state);
    socket.end();
  });
}

try { fs.unlinkSync(socketPath); } catch (_) { /* not there */ }
const server = http.createServer((req, res) => {
  handle(req, res).catch((err) => send(res, 500, { message: String(err && err.message) }));
});
// Attach and exec start switching protocols: the raw stream echoes.
server.on('upgrade', (req, socket, head) => {
  const path = new URL(req.url, 'http://docker').pathname.replace(/^\/v[0-9.]+\//, '/');
  const seg = path.split('/').filter(Boolean);
  if (logPath) fs.appendFileSync(logPath, `${req.method} ${req.url}\n`);
  record(req, '');
  const state = readState();
  const known = (seg[0] === 'containers' && seg[2] === 'attach' && findContainer(state, seg[1])) ||
    (seg[0] === 'exec' && seg[2] === 'start' && state.execs[seg[1]]);
  if (!known) {
    const text = JSON.stringify({ message: `No such container: ${seg[1]}` });
    return socket.end(`HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
  }
  socket.write('HTTP/1.1 101 UPGRADED\r\nContent-Type: application/vnd.docker.raw-stream\r\nConnection: Upgrade\r\nUpgrade: tcp\r\n\r\n');
  const exec = seg[0] === 'exec' ? state.execs[seg[1]] : null;
  if (exec && state.psql && (exec.cmd || [])[0] === 'psql') return relayPsql(req, socket, head, seg[1], state.psql, exec.cmd.slice(1));
  if (head && head.length) socket.write(head);
  socket.on('data', (d) => socket.write(d));
  socket.on('end', () => socket.end());
  socket.on('error', () => {});
  return undefined;
});
server.listen(socketPath, () => process.stdout.write('listo\n'));
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => server.close(() => process.exit(0)));
