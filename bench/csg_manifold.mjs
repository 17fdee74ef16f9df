// Times Manifold's boolean operations on the meshes bench_csg writes out, as
// the peer figure for the engine's MeshCSG.
//
//   node csg_manifold.mjs <dir> [repeats]
//
// <dir> holds pairs a_<segments>.obj, b_<segments>.obj (welded triangle
// meshes, world positions). For every pair and every operation it prints one
// line:
//   manifold <segments> <kind> <tris_in> <tris_out> <ms_from_meshes> <ms_boolean>
// ms_from_meshes covers building both solids from their triangle lists, the
// operation and reading the result back as a mesh (what MeshCSG does from
// mesh to mesh); ms_boolean covers the operation and the read-back on solids
// built beforehand. Manifold installs into bench/node_modules on first run.

import { execSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'manifold-3d'))) {
  execSync('npm install --no-audit --no-fund --silent', { cwd: here, stdio: ['ignore', 'ignore', 'inherit'] });
}
// Imported only now: a static import would fail before the install above.
const Module = (await import('manifold-3d')).default;

const dir = process.argv[2];
const repeats = Number(process.argv[3] ?? 10);
if (!dir) {
  console.error('usage: node csg_manifold.mjs <dir> [repeats]');
  process.exit(2);
}

const wasm = await Module();
wasm.setup();
const { Manifold, Mesh } = wasm;

function readObj(path) {
  const verts = [];
  const tris = [];
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const f = line.trim().split(/\s+/);
    if (f[0] === 'v') verts.push(+f[1], +f[2], +f[3]);
    else if (f[0] === 'f') tris.push(+f[1] - 1, +f[2] - 1, +f[3] - 1);
  }
  return { vertProperties: new Float32Array(verts), triVerts: new Uint32Array(tris) };
}

function solid(data) {
  const mesh = new Mesh({ numProp: 3, vertProperties: data.vertProperties, triVerts: data.triVerts });
  const m = new Manifold(mesh);
  if (m.status() !== 'NoError') throw new Error(`not a closed manifold: ${m.status()}`);
  return m;
}

const ops = { add: (a, b) => a.add(b), subtract: (a, b) => a.subtract(b), intersect: (a, b) => a.intersect(b) };

// Median milliseconds per call over the repeats, after one warm-up call.
function time(fn) {
  fn();
  const ms = [];
  for (let i = 0; i < repeats; ++i) {
    const t0 = performance.now();
    fn();
    ms.push(performance.now() - t0);
  }
  ms.sort((x, y) => x - y);
  return ms[Math.floor(ms.length / 2)];
}

const segments = readdirSync(dir)
  .map((n) => /^a_(\d+)\.obj$/.exec(n))
  .filter(Boolean)
  .map((m) => +m[1])
  .sort((x, y) => x - y);

for (const s of segments) {
  const da = readObj(join(dir, `a_${s}.obj`));
  const db = readObj(join(dir, `b_${s}.obj`));
  const trisIn = (da.triVerts.length + db.triVerts.length) / 3;
  const a = solid(da);
  const b = solid(db);
  for (const [kind, op] of Object.entries(ops)) {
    let trisOut = 0;
    const fromMeshes = time(() => {
      const sa = solid(da);
      const sb = solid(db);
      const r = op(sa, sb);
      trisOut = r.getMesh().triVerts.length / 3;
      r.delete();
      sa.delete();
      sb.delete();
    });
    const booleanOnly = time(() => {
      const r = op(a, b);
      r.getMesh();
      r.delete();
    });
    console.log(`manifold ${s} ${kind} ${trisIn} ${trisOut} ${fromMeshes.toFixed(3)} ${booleanOnly.toFixed(3)}`);
  }
  a.delete();
  b.delete();
}
