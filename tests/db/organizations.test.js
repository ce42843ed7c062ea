'use strict';
// Organizations share definitions; members and invitations change only through the
// functions, which check who the caller is.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBackend, sql } = require('./helpers');

const backend = sharedBackend();

async function orgWithMember() {
  const admin = await backend.user('admin', { name: 'Ada' });
  const member = await backend.user('miembro');
  const created = await admin.rpc('savrun_org_create', { org_name: '  Equipo Savrun  ' });
  assert.equal(created.status, 200, JSON.stringify(created.body));
  const org = created.body;
  const invite = await admin.rpc('savrun_org_invite', { org, invite_email: member.email, invite_role: 'member' });
  assert.equal(invite.status, 200, JSON.stringify(invite.body));
  const accepted = await member.rpc('savrun_org_accept', { invite: invite.body });
  assert.equal(accepted.status, 200, JSON.stringify(accepted.body));
  assert.equal(accepted.body, org);
  return { admin, member, org };
}

test('the last administrator can neither step down nor leave while others remain', async () => {
  const { admin, member, org } = await orgWithMember();

  const demote = await admin.rpc('savrun_org_set_role', { org, member: admin.id, new_role: 'member' });
  assert.equal(demote.status, 400);
  assert.equal(demote.body.message, 'Debe quedar al menos un administrador');

  const leave = await admin.rpc('savrun_org_remove', { org, member: admin.id });
  assert.equal(leave.status, 400);
  assert.equal(leave.body.message, 'Debe quedar al menos un administrador: nombra a otro antes de salir');

  const byMember = await member.rpc('savrun_org_set_role', { org, member: member.id, new_role: 'admin' });
  assert.equal(byMember.body.message, 'Solo un administrador puede cambiar roles');

  // With a second administrator the first may go.
  const promote = await admin.rpc('savrun_org_set_role', { org, member: member.id, new_role: 'admin' });
  assert.equal(promote.status, 204, JSON.stringify(promote.body));
  const left = await admin.rpc('savrun_org_remove', { org, member: admin.id });
  assert.equal(left.status, 204, JSON.stringify(left.body));
  const people = await member.rpc('savrun_org_people', { org });
  assert.deepEqual(people.body.map((p) => [p.user_id, p.role]), [[member.id, 'admin']]);

  // Alone, leaving deletes the organization.
  const last = await member.rpc('savrun_org_remove', { org, member: member.id });
  assert.equal(last.status, 204, JSON.stringify(last.body));
  const gone = await sql('select count(*)::int as n from public.savrun_orgs where id = $1', [org]);
  assert.equal(gone.rows[0].n, 0);
});

test('an invitation cannot be accepted while the invitee\'s e-mail is unconfirmed', async () => {
  const admin = await backend.user('admin');
  const invitee = await backend.user('invitado');
  const org = (await admin.rpc('savrun_org_create', { org_name: 'Org' })).body;
  const invite = await admin.rpc('savrun_org_invite', { org, invite_email: `  ${invitee.email.toUpperCase()} ` });
  assert.equal(invite.status, 200, JSON.stringify(invite.body));
  const stored = await sql('select email, role from public.savrun_org_invites where id = $1', [invite.body]);
  assert.deepEqual(stored.rows, [{ email: invitee.email, role: 'member' }]);

  await sql('update auth.users set email_confirmed_at = null where id = $1', [invitee.id]);
  const mine = await invitee.rpc('savrun_my_invites');
  assert.deepEqual(mine.body, []);
  const refused = await invitee.rpc('savrun_org_accept', { invite: invite.body });
  assert.equal(refused.status, 400);
  assert.equal(refused.body.message, 'Invitación no encontrada');

  await sql('update auth.users set email_confirmed_at = now() where id = $1', [invitee.id]);
  const listed = await invitee.rpc('savrun_my_invites');
  assert.equal(listed.body.length, 1);
  assert.equal(listed.body[0].org_name, 'Org');
  assert.equal(listed.body[0].members, 1);
  const ok = await invitee.rpc('savrun_org_accept', { invite: invite.body });
  assert.equal(ok.status, 200, JSON.stringify(ok.body));
});

test('inviting the same address again only changes the role, the inviter and the time', async () => {
  const { admin, member, org } = await orgWithMember();
  const first = await admin.rpc('savrun_org_invite', { org, invite_email: 'nuevo@example.test' });
  await sql('update public.savrun_org_invites set created_at = now() - interval \'1 day\' where id = $1', [first.body]);
  // The member is promoted so that a second administrator re-sends the invitation.
  await admin.rpc('savrun_org_set_role', { org, member: member.id, new_role: 'admin' });
  const again = await member.rpc('savrun_org_invite', { org, invite_email: 'Nuevo@Example.test', invite_role: 'admin' });
  assert.equal(again.body, first.body);
  const row = await sql(
    `select role, invited_by, created_at > now() - interval '1 hour' as fresh from public.savrun_org_invites where org_id = $1`, [org]);
  assert.deepEqual(row.rows, [{ role: 'admin', invited_by: member.id, fresh: true }]);

  const already = await admin.rpc('savrun_org_invite', { org, invite_email: member.email });
  assert.equal(already.body.message, 'Esa persona ya es miembro');
  const badRole = await admin.rpc('savrun_org_invite', { org, invite_email: 'x@example.test', invite_role: 'owner' });
  assert.equal(badRole.body.message, 'Rol inválido');
  const badEmail = await admin.rpc('savrun_org_invite', { org, invite_email: 'sin-arroba' });
  assert.equal(badEmail.status, 400);
  assert.match(badEmail.body.message, /savrun_org_invites_email_check/);
});

test('a member reads the shared skills but cannot publish one', async () => {
  const { admin, member, org } = await orgWithMember();
  const skill = { org_id: org, slug: 'revisar-pr', name: 'Revisar PR', files: [{ path: 'SKILL.md', b64: 'IyBSZXZpc2Fy' }] };
  const published = await admin.call('POST', 'savrun_org_skills', '', skill);
  assert.equal(published.status, 201, JSON.stringify(published.body));

  const read = await member.call('GET', 'savrun_org_skills', 'select=slug,name');
  assert.deepEqual(read.body, [{ slug: 'revisar-pr', name: 'Revisar PR' }]);

  const insert = await member.call('POST', 'savrun_org_skills', '', { ...skill, slug: 'otra' });
  assert.equal(insert.status, 403);
  assert.equal(insert.body.code, '42501');
  const change = await member.call('PATCH', 'savrun_org_skills', `id=eq.${published.body[0].id}`, { name: 'Cambio' });
  assert.deepEqual(change.body, [], 'a member\'s update touches no row');

  const outsider = await backend.user('fuera');
  const none = await outsider.call('GET', 'savrun_org_skills', `select=id&org_id=eq.${org}`);
  assert.deepEqual(none.body, []);
  const orgs = await outsider.call('GET', 'savrun_orgs', `select=id&id=eq.${org}`);
  assert.deepEqual(orgs.body, []);
});

test('a shared item written with another user\'s id is signed with the caller\'s', async () => {
  const { admin, member, org } = await orgWithMember();
  const skill = await admin.call('POST', 'savrun_org_skills', '', {
    org_id: org, slug: 'firmada', name: 'Firmada', files: [], updated_by: member.id,
  });
  assert.equal(skill.status, 201, JSON.stringify(skill.body));
  assert.equal(skill.body[0].updated_by, admin.id);

  const patched = await admin.call('PATCH', 'savrun_org_skills', `id=eq.${skill.body[0].id}`, { updated_by: member.id, description: 'x' });
  assert.equal(patched.body[0].updated_by, admin.id);

  const mcp = await admin.call('POST', 'savrun_org_mcp', '', { org_id: org, name: 'docs', transport: 'http', updated_by: member.id });
  assert.equal(mcp.body[0].updated_by, admin.id);

  // From the operator's console (no session) the given value stays.
  await sql('update public.savrun_org_skills set updated_by = $1 where id = $2', [member.id, skill.body[0].id]);
  const console = await sql('select updated_by from public.savrun_org_skills where id = $1', [skill.body[0].id]);
  assert.equal(console.rows[0].updated_by, member.id);
});

test('the people of an organization are visible to its members only', async () => {
  const { admin, member, org } = await orgWithMember();
  const people = await member.rpc('savrun_org_people', { org });
  assert.deepEqual(people.body.map((p) => ({ email: p.email, name: p.name, role: p.role })), [
    { email: admin.email, name: 'Ada', role: 'admin' },
    { email: member.email, name: 'miembro', role: 'member' },
  ]);
  const outsider = await backend.user('fuera');
  const none = await outsider.rpc('savrun_org_people', { org });
  assert.deepEqual(none.body, []);
  const remove = await outsider.rpc('savrun_org_remove', { org, member: member.id });
  assert.equal(remove.body.message, 'Sin permiso');
});

test('only an administrator renames; the invitee declines or an administrator withdraws', async () => {
  const { admin, member, org } = await orgWithMember();
  const renamed = await admin.call('PATCH', 'savrun_orgs', `id=eq.${org}`, { name: 'Nuevo nombre' });
  assert.deepEqual(renamed.body.map((o) => o.name), ['Nuevo nombre']);
  const byMember = await member.call('PATCH', 'savrun_orgs', `id=eq.${org}`, { name: 'Otro' });
  assert.deepEqual(byMember.body, []);
  const creator = await admin.call('PATCH', 'savrun_orgs', `id=eq.${org}`, { created_by: member.id });
  assert.equal(creator.status, 403, 'only the name may change');
  const direct = await member.call('POST', 'savrun_org_members', '', { org_id: org, user_id: member.id, role: 'admin' });
  assert.equal(direct.status, 403, 'members change only through the functions');

  const guest = await backend.user('invitada');
  const outsider = await backend.user('fuera');
  const first = (await admin.rpc('savrun_org_invite', { org, invite_email: guest.email })).body;
  assert.equal((await outsider.rpc('savrun_org_decline', { invite: first })).body.message, 'Invitación no encontrada');
  assert.equal((await member.rpc('savrun_org_decline', { invite: first })).body.message, 'Invitación no encontrada');
  assert.equal((await guest.rpc('savrun_org_decline', { invite: first })).status, 204);
  const second = (await admin.rpc('savrun_org_invite', { org, invite_email: guest.email })).body;
  assert.equal((await admin.rpc('savrun_org_decline', { invite: second })).status, 204);
  const left = await sql('select count(*)::int as n from public.savrun_org_invites where org_id = $1', [org]);
  assert.equal(left.rows[0].n, 0);
});
