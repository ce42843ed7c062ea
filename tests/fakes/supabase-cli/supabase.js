#!/usr/bin/node
// A stand-in for the backend vendor's command-line tool, copied by a test
// into the tools folder as "supabase". What it does comes from "fake.json"
// beside it (the tool's environment is cut down, so a file is the only way
// in):
//   {"start": "ok" | "fail" | "hang", "lines": ["..."],
//    "status": "<text printed by status -o json>", "statusExit": 0}
// "start" talks to the engine named by DOCKER_HOST with real Engine API
// calls: it creates (or finds) the project's network and database container,
// published on 0.0.0.0 for the proxy to bind to the loopback address, and
// starts it. Its lines carry carriage returns and colour escapes as the real
// tool's progress does. "hang" also starts a child that never ends.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');

const here = path.dirname(fs.realpathSync(process.argv[1]));
let config = {};
try { config = JSON.parse(fs.readFileSync(path.join(here, 'fake.json'), 'utf8')); } catch (_) { /* defaults */ }
const args = process.argv.slice(2);
const project = 'savrun-local';
const network = `supabase_network_${project}`;

function api(method, target, body) {
  const socketPath = (process.env.DOCKER_HOST || '').replace(/^unix:\/\//, '');
  return new Promise((resolve, reject) => {
    const text = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request({ socketPath, method, path: `/v1.41${target}`,
      headers: text ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } : {} }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const raw = Buffer.concat(parts).toString('utf8');
        resolve({ status: res.statusCode, body: raw ? JSON.parse(raw) : null });
      });
    });
    req.on('error', reject);
    if (text) req.write(text);
    req.end();
  });
}

// Go writes every field of these structures, the zero values included: the
// fields of the Engine API's container.Config, HostConfig (with Resources),
// NetworkingConfig's EndpointSettings and network CreateRequest as the
// tool's Docker library defines them.
function goContainerCreate(config, host, networking) {
  return Object.assign({
    Hostname: '', Domainname: '', User: '', AttachStdin: false, AttachStdout: false, AttachStderr: false,
    Tty: false, OpenStdin: false, StdinOnce: false, Env: null, Cmd: null, Image: '', Volumes: null,
    WorkingDir: '', Entrypoint: null, OnBuild: null, Labels: null,
  }, config, { HostConfig: goHostConfig(host), NetworkingConfig: networking });
}

function goHostConfig(host) {
  return Object.assign({
    Binds: null, ContainerIDFile: '', LogConfig: { Type: '', Config: null }, NetworkMode: '', PortBindings: null,
    RestartPolicy: { Name: '', MaximumRetryCount: 0 }, AutoRemove: false, VolumeDriver: '', VolumesFrom: null,
    ConsoleSize: [0, 0], CapAdd: null, CapDrop: null, CgroupnsMode: '', Dns: null, DnsOptions: null, DnsSearch: null,
    ExtraHosts: null, GroupAdd: null, IpcMode: '', Cgroup: '', Links: null, OomScoreAdj: 0, PidMode: '',
    Privileged: false, PublishAllPorts: false, ReadonlyRootfs: false, SecurityOpt: null, UTSMode: '', UsernsMode: '',
    ShmSize: 0, Isolation: '', CpuShares: 0, Memory: 0, NanoCpus: 0, CgroupParent: '', BlkioWeight: 0,
    BlkioWeightDevice: null, BlkioDeviceReadBps: null, BlkioDeviceWriteBps: null, BlkioDeviceReadIOps: null,
    BlkioDeviceWriteIOps: null, CpuPeriod: 0, CpuQuota: 0, CpuRealtimePeriod: 0, CpuRealtimeRuntime: 0,
    CpusetCpus: '', CpusetMems: '', Devices: null, DeviceCgroupRules: null, DeviceRequests: null,
    MemoryReservation: 0, MemorySwap: 0, MemorySwappiness: null, OomKillDisable: null, PidsLimit: null,
    Ulimits: null, CpuCount: 0, CpuPercent: 0, IOMaximumIOps: 0, IOMaximumBandwidth: 0, MaskedPaths: null,
    ReadonlyPaths: null,
  }, host);
}

function goEndpoint(settings) {
  return Object.assign({
    IPAMConfig: null, Links: null, Aliases: null, DriverOpts: null, NetworkID: '', EndpointID: '', Gateway: '',
    IPAddress: '', IPPrefixLen: 0, IPv6Gateway: '', GlobalIPv6Address: '', GlobalIPv6PrefixLen: 0, MacAddress: '',
    DNSNames: null,
  }, settings);
}

function goNetworkCreate(name, labels) {
  return {
    Driver: '', Scope: '', IPAM: null, Internal: false, Attachable: false, Ingress: false, ConfigOnly: false,
    ConfigFrom: null, Options: null, Labels: labels, CheckDuplicate: true, Name: name,
  };
}

async function start() {
  for (const line of config.lines || []) process.stdout.write(line);
  process.stdout.write('\x1b[32mStarting database...\x1b[0m\r\n');
  process.stderr.write('Pulling images...\r50%\r100%\n');
  if (config.start === 'fail') process.exit(1);
  if (config.start === 'hang') {
    spawn('/bin/sleep', ['1000'], { stdio: 'ignore' });
    setInterval(() => {}, 1000);
    return;
  }
  const filters = encodeURIComponent(JSON.stringify({ label: [`com.supabase.cli.project=${project}`] }));
  const labels = { 'com.supabase.cli.project': project, 'com.docker.compose.project': project };
  const nets = await api('GET', '/networks');
  if (!(nets.body || []).some((n) => n.Name === network)) {
    await api('POST', '/networks/create', goNetworkCreate(network, labels));
  }
  const listed = await api('GET', `/containers/json?all=1&filters=${filters}`);
  let db = (listed.body || []).find((c) => (c.Names || []).includes(`/supabase_db_${project}`));
  if (!db) {
    // As the tool's own start of the database: its named volume first, then
    // the container, the bodies written as Go writes these structures.
    const volume = await api('POST', '/volumes/create', { Driver: '', DriverOpts: null, Labels: labels, Name: `supabase_db_${project}` });
    if (volume.status >= 400) {
      process.stderr.write(`volume refused: ${JSON.stringify(volume.body)}\n`);
      process.exit(1);
    }
    const created = await api('POST', `/containers/create?name=supabase_db_${project}`, goContainerCreate({
      Image: 'public.ecr.aws/supabase/postgres:17.4.1',
      Env: ['POSTGRES_PASSWORD=postgres', 'POSTGRES_HOST=/var/run/postgresql', 'JWT_SECRET=x', 'JWT_EXP=3600'],
      Healthcheck: { Test: ['CMD', 'pg_isready', '-U', 'postgres', '-h', '127.0.0.1', '-p', '5432'],
        Interval: 10000000000, Timeout: 2000000000, Retries: 3 },
      Entrypoint: ['sh', '-c', 'docker-entrypoint.sh postgres -D /etc/postgresql'],
      Labels: labels,
    }, {
      Binds: [`supabase_db_${project}:/var/lib/postgresql/data`],
      NetworkMode: network,
      PortBindings: { '5432/tcp': [{ HostIp: '0.0.0.0', HostPort: '55322' }] },
      RestartPolicy: { Name: 'always', MaximumRetryCount: 0 },
    }, { EndpointsConfig: { [network]: goEndpoint({ Aliases: ['db.supabase.internal'] }) } }));
    if (created.status !== 201) {
      process.stderr.write(`create refused: ${JSON.stringify(created.body)}\n`);
      process.exit(1);
    }
    db = { Id: created.body.Id };
  }
  const started = await api('POST', `/containers/${db.Id}/start`);
  if (started.status >= 400) {
    process.stderr.write(`start refused: ${JSON.stringify(started.body)}\n`);
    process.exit(1);
  }
  process.stdout.write('Started supabase local development setup.\n');
}

if (args[0] === '--version') {
  process.stdout.write('2.102.0\n');
} else if (args[0] === 'start') {
  start().catch((err) => { process.stderr.write(`${err.message}\n`); process.exit(1); });
} else if (args[0] === 'status') {
  process.stdout.write(config.status !== undefined ? config.status
    : JSON.stringify({ API_URL: 'http://127.0.0.1:55321', PUBLISHABLE_KEY: 'sb_publishable_FakeLocalKey_abcdefghijklmnop' }));
  process.exit(config.statusExit || 0);
} else {
  process.stderr.write(`unknown command: ${args.join(' ')}\n`);
  process.exit(1);
}
