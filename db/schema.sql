-- Savrun: esquema de memoria y conversaciones (proyectos, hilos, mensajes, corridas, decisiones, memoria, juntas, organizaciones y equipos de agentes) para Supabase.
-- Versión 10. Es idempotente: se puede volver a correr sin perder datos.
-- Córrelo completo en el SQL Editor de Supabase (o con psql). Todo vive en el esquema public y empieza con savrun_.
-- Cada fila pertenece a un usuario de auth.users y la seguridad por filas deja a cada quien solo con las suyas.

set client_min_messages to warning;

-- ---------------------------------------------------------------------------
-- 1. updated_at
-- ---------------------------------------------------------------------------

create or replace function public.savrun_set_updated_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end;
$$;

revoke all on function public.savrun_set_updated_at() from public, anon, authenticated;

-- ---------------------------------------------------------------------------
-- 2. Proyectos y conversaciones
-- ---------------------------------------------------------------------------

create table if not exists public.savrun_projects (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  path text not null,
  brief text not null default '',
  verify_commands text[] not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_projects_path_key unique (path)
);

create table if not exists public.savrun_threads (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  title text not null default 'Nuevo hilo',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create index if not exists savrun_threads_project_idx on public.savrun_threads (project_id, updated_at desc);

create table if not exists public.savrun_messages (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references public.savrun_threads (id) on delete cascade,
  kind text not null,
  agent text,
  content text not null default '',
  meta jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  constraint savrun_messages_kind_check
    check (kind in ('user', 'route', 'agent', 'decision', 'handoff', 'system'))
);

create index if not exists savrun_messages_thread_idx on public.savrun_messages (thread_id, created_at);

create table if not exists public.savrun_subtasks (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references public.savrun_threads (id) on delete cascade,
  plan_id uuid not null,
  local_id text not null,
  position int not null,
  title text not null,
  kind text not null default 'otro',
  agent text not null,
  done_by text,
  reason text not null default '',
  instructions text not null default '',
  depends_on text[] not null default '{}',
  edits boolean not null default true,
  status text not null default 'pending',
  handoff text not null default '',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_subtasks_status_check
    check (status in ('pending', 'running', 'done', 'failed', 'stopped', 'skipped'))
);

create index if not exists savrun_subtasks_thread_idx on public.savrun_subtasks (thread_id, created_at desc);

create table if not exists public.savrun_runs (
  id uuid primary key default gen_random_uuid(),
  project_id uuid references public.savrun_projects (id) on delete cascade,
  thread_id uuid references public.savrun_threads (id) on delete set null,
  subtask_id uuid references public.savrun_subtasks (id) on delete set null,
  agent text not null,
  model text,
  ok boolean not null,
  failure text,
  duration_ms int not null default 0,
  context_tokens int not null default 0,
  created_at timestamptz not null default now()
);

create index if not exists savrun_runs_agent_idx on public.savrun_runs (agent, created_at desc);

create table if not exists public.savrun_decisions (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  thread_id uuid references public.savrun_threads (id) on delete set null,
  code text not null,
  title text not null,
  why text not null default '',
  alternatives text not null default '',
  proposed_by text not null,
  approved_by text not null default '',
  status text not null default 'vigente',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_decisions_project_id_code_key unique (project_id, code),
  constraint savrun_decisions_status_check check (status in ('propuesta', 'vigente', 'revocada'))
);

create table if not exists public.savrun_memory (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  kind text not null,
  text text not null,
  source text not null default '',
  agent text,
  pinned boolean not null default false,
  tokens int not null default 0,
  created_at timestamptz not null default now(),
  constraint savrun_memory_kind_check check (kind in ('hecho', 'preferencia', 'archivo', 'glosario'))
);

create index if not exists savrun_memory_project_idx on public.savrun_memory (project_id, created_at desc);

-- ---------------------------------------------------------------------------
-- 3. Columnas de las versiones 2 y 3
-- ---------------------------------------------------------------------------

alter table public.savrun_threads add column if not exists team text[] not null default '{}';
alter table public.savrun_threads add column if not exists pinned_at timestamptz;
alter table public.savrun_threads add column if not exists archived_at timestamptz;
alter table public.savrun_projects add column if not exists routing_rules jsonb not null default '[]'::jsonb;
alter table public.savrun_subtasks add column if not exists effort text;

alter table public.savrun_runs add column if not exists input_tokens int;
alter table public.savrun_runs add column if not exists cached_tokens int;
alter table public.savrun_runs add column if not exists output_tokens int;
alter table public.savrun_runs add column if not exists code_graph boolean;

-- ---------------------------------------------------------------------------
-- 4. Triggers de updated_at
-- ---------------------------------------------------------------------------

drop trigger if exists savrun_projects_updated_at on public.savrun_projects;
create trigger savrun_projects_updated_at before update on public.savrun_projects
  for each row execute function public.savrun_set_updated_at();

drop trigger if exists savrun_threads_updated_at on public.savrun_threads;
create trigger savrun_threads_updated_at before update on public.savrun_threads
  for each row execute function public.savrun_set_updated_at();

drop trigger if exists savrun_subtasks_updated_at on public.savrun_subtasks;
create trigger savrun_subtasks_updated_at before update on public.savrun_subtasks
  for each row execute function public.savrun_set_updated_at();

drop trigger if exists savrun_decisions_updated_at on public.savrun_decisions;
create trigger savrun_decisions_updated_at before update on public.savrun_decisions
  for each row execute function public.savrun_set_updated_at();

-- ---------------------------------------------------------------------------
-- 5. Dueños, seguridad por filas y filas de antes de las cuentas
-- ---------------------------------------------------------------------------

alter table public.savrun_projects add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;
alter table public.savrun_threads add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;
alter table public.savrun_messages add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;
alter table public.savrun_subtasks add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;
alter table public.savrun_runs add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;
alter table public.savrun_decisions add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;
alter table public.savrun_memory add column if not exists user_id uuid default auth.uid() references auth.users (id) on delete cascade;

create index if not exists savrun_projects_user_idx on public.savrun_projects (user_id);
create index if not exists savrun_threads_user_idx on public.savrun_threads (user_id);
create index if not exists savrun_messages_user_idx on public.savrun_messages (user_id);
create index if not exists savrun_subtasks_user_idx on public.savrun_subtasks (user_id);
create index if not exists savrun_runs_user_idx on public.savrun_runs (user_id);
create index if not exists savrun_decisions_user_idx on public.savrun_decisions (user_id);
create index if not exists savrun_memory_user_idx on public.savrun_memory (user_id);

-- The same folder may exist once per user and machine.
alter table public.savrun_projects add column if not exists device_id text;
alter table public.savrun_projects drop constraint if exists savrun_projects_path_key;
create unique index if not exists savrun_projects_owner_path_idx on public.savrun_projects (user_id, device_id, path);

alter table public.savrun_projects enable row level security;
alter table public.savrun_threads enable row level security;
alter table public.savrun_messages enable row level security;
alter table public.savrun_subtasks enable row level security;
alter table public.savrun_runs enable row level security;
alter table public.savrun_decisions enable row level security;
alter table public.savrun_memory enable row level security;

-- The platform grants TRUNCATE, REFERENCES and TRIGGER by default, and TRUNCATE
-- ignores row security: take everything away, then give back only what is needed.
revoke all on table public.savrun_projects, public.savrun_threads, public.savrun_messages,
  public.savrun_subtasks, public.savrun_runs, public.savrun_decisions, public.savrun_memory
  from public, anon, authenticated;
grant select, insert, update, delete on table public.savrun_projects, public.savrun_threads,
  public.savrun_messages, public.savrun_subtasks, public.savrun_runs, public.savrun_decisions,
  public.savrun_memory to authenticated;

-- (select auth.uid()) is evaluated once per statement, not once per row.
drop policy if exists savrun_own on public.savrun_projects;
create policy savrun_own on public.savrun_projects for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

drop policy if exists savrun_own on public.savrun_threads;
create policy savrun_own on public.savrun_threads for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_projects p
      where p.id = savrun_threads.project_id and p.user_id = (select auth.uid())
    )
  );

drop policy if exists savrun_own on public.savrun_messages;
create policy savrun_own on public.savrun_messages for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_threads t
      where t.id = savrun_messages.thread_id and t.user_id = (select auth.uid())
    )
  );

drop policy if exists savrun_own on public.savrun_subtasks;
create policy savrun_own on public.savrun_subtasks for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_threads t
      where t.id = savrun_subtasks.thread_id and t.user_id = (select auth.uid())
    )
  );

drop policy if exists savrun_own on public.savrun_runs;
create policy savrun_own on public.savrun_runs for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and (
      savrun_runs.project_id is null
      or exists (
        select 1 from public.savrun_projects p
        where p.id = savrun_runs.project_id and p.user_id = (select auth.uid())
      )
    )
  );

drop policy if exists savrun_own on public.savrun_decisions;
create policy savrun_own on public.savrun_decisions for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_projects p
      where p.id = savrun_decisions.project_id and p.user_id = (select auth.uid())
    )
  );

drop policy if exists savrun_own on public.savrun_memory;
create policy savrun_own on public.savrun_memory for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_projects p
      where p.id = savrun_memory.project_id and p.user_id = (select auth.uid())
    )
  );

-- Who took the rows written before accounts existed (one row at most). An operator
-- of a shared backend may write the rightful owner here beforehand.
create table if not exists public.savrun_legacy_owner (
  only_row boolean primary key default true,
  user_id uuid not null references auth.users (id) on delete cascade,
  claimed_at timestamptz not null default now(),
  constraint savrun_legacy_owner_only_row_check check (only_row)
);

alter table public.savrun_legacy_owner enable row level security;
revoke all on table public.savrun_legacy_owner from public, anon, authenticated;

-- The legacy rows may go to the caller only when the caller is the owner written in
-- savrun_legacy_owner or, with no owner written, when the caller is the backend's
-- only user (the single-user backend older versions wrote to). On a shared backend
-- anybody else could otherwise take other people's folders by naming their paths.
create or replace function public.savrun_legacy_claim_allowed(caller uuid)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select case
    when caller is null then false
    when exists (select 1 from public.savrun_legacy_owner o) then
      exists (select 1 from public.savrun_legacy_owner o where o.user_id = caller)
    else
      exists (select 1 from auth.users u where u.id = caller)
      and not exists (select 1 from auth.users u where u.id <> caller)
  end
$$;

revoke all on function public.savrun_legacy_claim_allowed(uuid) from public, anon, authenticated;

create or replace function public.savrun_legacy_paths()
returns text[]
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null or not public.savrun_legacy_claim_allowed(v_uid) then
    return '{}'::text[];
  end if;
  return coalesce(
    (select array_agg(p.path order by p.path) from public.savrun_projects p where p.user_id is null),
    '{}'::text[]
  );
end;
$$;

create or replace function public.savrun_claim_legacy(device text, paths text[])
returns int
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_owner uuid;
  v_claimed uuid[] := '{}';
  v_dup uuid;
  r record;
begin
  if v_uid is null or device is null or device = '' then
    return 0;
  end if;
  if not public.savrun_legacy_claim_allowed(v_uid) then
    return 0;
  end if;
  if not exists (
    select 1 from public.savrun_projects p where p.user_id is null and p.path = any (paths)
  ) then
    return 0;
  end if;

  insert into public.savrun_legacy_owner (only_row, user_id) values (true, v_uid)
    on conflict (only_row) do nothing;
  select o.user_id into v_owner from public.savrun_legacy_owner o;
  if v_owner is distinct from v_uid then
    return 0; -- another user claimed at the same moment
  end if;

  for r in
    select p.id, p.path from public.savrun_projects p
    where p.user_id is null and p.path = any (paths)
    order by p.created_at, p.id
    for update
  loop
    -- A project the caller added after signing in for the same folder merges into
    -- the legacy one; the deferred owner keys allow the moves inside this transaction.
    select d.id into v_dup from public.savrun_projects d
      where d.user_id = v_uid and d.device_id = device and d.path = r.path;
    if found then
      update public.savrun_threads set project_id = r.id where project_id = v_dup;
      update public.savrun_memory set project_id = r.id where project_id = v_dup;
      update public.savrun_runs set project_id = r.id where project_id = v_dup;
      update public.savrun_artifacts set project_id = r.id where project_id = v_dup;
      update public.savrun_juntas set project_id = r.id where project_id = v_dup;
      update public.savrun_decisions dd set project_id = r.id
        where dd.project_id = v_dup
          and not exists (
            select 1 from public.savrun_decisions l where l.project_id = r.id and l.code = dd.code
          );
      delete from public.savrun_projects where id = v_dup;
    end if;
    update public.savrun_projects set user_id = v_uid, device_id = device where id = r.id;
    v_claimed := v_claimed || r.id;
  end loop;

  update public.savrun_threads set user_id = v_uid
    where user_id is null and project_id = any (v_claimed);
  update public.savrun_messages m set user_id = v_uid
    where m.user_id is null
      and m.thread_id in (select t.id from public.savrun_threads t where t.project_id = any (v_claimed));
  update public.savrun_subtasks s set user_id = v_uid
    where s.user_id is null
      and s.thread_id in (select t.id from public.savrun_threads t where t.project_id = any (v_claimed));
  update public.savrun_runs set user_id = v_uid where user_id is null and project_id = any (v_claimed);
  update public.savrun_decisions set user_id = v_uid where user_id is null and project_id = any (v_claimed);
  update public.savrun_memory set user_id = v_uid where user_id is null and project_id = any (v_claimed);

  return cardinality(v_claimed);
end;
$$;

revoke all on function public.savrun_legacy_paths() from public, anon;
grant execute on function public.savrun_legacy_paths() to authenticated;
revoke all on function public.savrun_claim_legacy(text, text[]) from public, anon;
grant execute on function public.savrun_claim_legacy(text, text[]) to authenticated;

-- ---------------------------------------------------------------------------
-- 6. Resultados privados
-- ---------------------------------------------------------------------------

create table if not exists public.savrun_artifacts (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  title text not null,
  summary text not null default '',
  content text not null,
  created_at timestamptz not null default now(),
  constraint savrun_artifacts_content_size check (octet_length(content) <= 2000000)
);

create index if not exists savrun_artifacts_project_idx on public.savrun_artifacts (project_id, created_at desc);

alter table public.savrun_artifacts enable row level security;
revoke all on table public.savrun_artifacts from public, anon, authenticated;
grant select, insert, update, delete on table public.savrun_artifacts to authenticated;

drop policy if exists savrun_own on public.savrun_artifacts;
create policy savrun_own on public.savrun_artifacts for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_projects p
      where p.id = savrun_artifacts.project_id and p.user_id = (select auth.uid())
    )
  );

-- ---------------------------------------------------------------------------
-- 7. Referencias coherentes: reparación, llaves de identidad y llaves compuestas
-- ---------------------------------------------------------------------------

-- Rows from before accounts (both owners null) count as matching.
update public.savrun_runs r set subtask_id = null
  where r.subtask_id is not null
    and not exists (
      select 1
      from public.savrun_subtasks s
      join public.savrun_threads t on t.id = s.thread_id
      where s.id = r.subtask_id
        and s.thread_id is not distinct from r.thread_id
        and t.project_id is not distinct from r.project_id
        and s.user_id is not distinct from r.user_id
        and t.user_id is not distinct from r.user_id
    );

update public.savrun_runs r set thread_id = null, subtask_id = null
  where r.thread_id is not null
    and not exists (
      select 1 from public.savrun_threads t
      where t.id = r.thread_id
        and t.project_id is not distinct from r.project_id
        and t.user_id is not distinct from r.user_id
    );

update public.savrun_decisions d set thread_id = null
  where d.thread_id is not null
    and not exists (
      select 1 from public.savrun_threads t
      where t.id = d.thread_id
        and t.project_id = d.project_id
        and t.user_id is not distinct from d.user_id
    );

create unique index if not exists savrun_projects_identity_idx on public.savrun_projects (id, user_id);
create unique index if not exists savrun_threads_identity_idx on public.savrun_threads (id, user_id);
create unique index if not exists savrun_threads_project_identity_idx on public.savrun_threads (id, project_id, user_id);
create unique index if not exists savrun_subtasks_thread_identity_idx on public.savrun_subtasks (id, thread_id, user_id);

-- A stricter rule of earlier versions (a subtask implies a thread) made deleting a
-- thread fail half-way through its cascade.
alter table public.savrun_runs drop constraint if exists savrun_runs_reference_shape;

do $$
begin
  if not exists (select 1 from pg_constraint where conrelid = 'public.savrun_runs'::regclass
                 and conname = 'savrun_runs_thread_needs_project') then
    alter table public.savrun_runs add constraint savrun_runs_thread_needs_project
      check (thread_id is null or project_id is not null) not valid;
  end if;
end
$$;

-- Owner keys tie each row to a parent of the same owner; they are deferred so that the
-- legacy claim can move and re-own rows inside one transaction. Scope keys (a thread
-- or subtask inside its project) do not propagate changes: the claim moves each table
-- itself.
do $$
declare
  k record;
begin
  for k in
    select * from (values
      ('public.savrun_threads', 'savrun_threads_project_owner_fk',
       'foreign key (project_id, user_id) references public.savrun_projects (id, user_id) on update cascade on delete cascade'),
      ('public.savrun_messages', 'savrun_messages_thread_owner_fk',
       'foreign key (thread_id, user_id) references public.savrun_threads (id, user_id) on update cascade on delete cascade'),
      ('public.savrun_subtasks', 'savrun_subtasks_thread_owner_fk',
       'foreign key (thread_id, user_id) references public.savrun_threads (id, user_id) on update cascade on delete cascade'),
      ('public.savrun_memory', 'savrun_memory_project_owner_fk',
       'foreign key (project_id, user_id) references public.savrun_projects (id, user_id) on update cascade on delete cascade'),
      ('public.savrun_decisions', 'savrun_decisions_project_owner_fk',
       'foreign key (project_id, user_id) references public.savrun_projects (id, user_id) on update cascade on delete cascade'),
      ('public.savrun_runs', 'savrun_runs_project_owner_fk',
       'foreign key (project_id, user_id) references public.savrun_projects (id, user_id) on update cascade on delete cascade'),
      ('public.savrun_runs', 'savrun_runs_thread_scope_fk',
       'foreign key (thread_id, project_id, user_id) references public.savrun_threads (id, project_id, user_id) on update no action on delete set null (thread_id)'),
      ('public.savrun_runs', 'savrun_runs_subtask_scope_fk',
       'foreign key (subtask_id, thread_id, user_id) references public.savrun_subtasks (id, thread_id, user_id) on update no action on delete set null (subtask_id)'),
      ('public.savrun_decisions', 'savrun_decisions_thread_scope_fk',
       'foreign key (thread_id, project_id, user_id) references public.savrun_threads (id, project_id, user_id) on update no action on delete set null (thread_id)'),
      ('public.savrun_artifacts', 'savrun_artifacts_project_owner_fk',
       'foreign key (project_id, user_id) references public.savrun_projects (id, user_id) on update cascade on delete cascade')
    ) as t (tbl, name, def)
  loop
    if not exists (select 1 from pg_constraint where conrelid = k.tbl::regclass and conname = k.name) then
      execute format('alter table %s add constraint %I %s deferrable initially deferred not valid',
                     k.tbl, k.name, k.def);
    end if;
  end loop;
end
$$;

-- A reference to another user's row must not serve to probe whether a UUID exists:
-- the policies check every parent before the keys do.
drop policy if exists savrun_own on public.savrun_runs;
create policy savrun_own on public.savrun_runs for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and (
      savrun_runs.project_id is null
      or exists (
        select 1 from public.savrun_projects p
        where p.id = savrun_runs.project_id and p.user_id = (select auth.uid())
      )
    )
    and (
      savrun_runs.thread_id is null
      or exists (
        select 1 from public.savrun_threads t
        where t.id = savrun_runs.thread_id
          and t.user_id = (select auth.uid())
          and t.project_id = savrun_runs.project_id
      )
    )
    and (
      savrun_runs.subtask_id is null
      or exists (
        select 1 from public.savrun_subtasks s
        where s.id = savrun_runs.subtask_id
          and s.user_id = (select auth.uid())
          and s.thread_id = savrun_runs.thread_id
      )
    )
  );

drop policy if exists savrun_own on public.savrun_decisions;
create policy savrun_own on public.savrun_decisions for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_projects p
      where p.id = savrun_decisions.project_id and p.user_id = (select auth.uid())
    )
    and (
      savrun_decisions.thread_id is null
      or exists (
        select 1 from public.savrun_threads t
        where t.id = savrun_decisions.thread_id
          and t.user_id = (select auth.uid())
          and t.project_id = savrun_decisions.project_id
      )
    )
  );

-- ---------------------------------------------------------------------------
-- 8. Organizaciones: comparten definiciones, nunca secretos
-- ---------------------------------------------------------------------------

create table if not exists public.savrun_orgs (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  created_by uuid default auth.uid() references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  constraint savrun_orgs_name_check check (char_length(btrim(name)) between 1 and 80)
);

create table if not exists public.savrun_org_members (
  org_id uuid not null references public.savrun_orgs (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null,
  created_at timestamptz not null default now(),
  primary key (org_id, user_id),
  constraint savrun_org_members_role_check check (role in ('admin', 'member'))
);

create index if not exists savrun_org_members_user_idx on public.savrun_org_members (user_id);

create table if not exists public.savrun_org_invites (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.savrun_orgs (id) on delete cascade,
  email text not null,
  role text not null,
  invited_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  constraint savrun_org_invites_org_id_email_key unique (org_id, email),
  constraint savrun_org_invites_email_check check (email = lower(btrim(email)) and email like '%_@_%'),
  constraint savrun_org_invites_role_check check (role in ('admin', 'member'))
);

create table if not exists public.savrun_org_skills (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.savrun_orgs (id) on delete cascade,
  slug text not null,
  name text not null,
  description text not null default '',
  agents text[] not null default '{}',
  files jsonb not null,
  updated_by uuid default auth.uid() references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_org_skills_org_id_slug_key unique (org_id, slug),
  constraint savrun_org_skills_slug_check check (slug ~ '^[a-z0-9][a-z0-9-]{0,63}$'),
  constraint savrun_org_skills_name_check check (char_length(btrim(name)) between 1 and 120),
  constraint savrun_org_skills_description_check check (char_length(description) <= 1000),
  constraint savrun_org_skills_files_check
    check (jsonb_typeof(files) = 'array' and octet_length(files::text) <= 7000000)
);

create table if not exists public.savrun_org_mcp (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.savrun_orgs (id) on delete cascade,
  name text not null,
  transport text not null,
  command text not null default '',
  url text not null default '',
  env_keys text[] not null default '{}',
  has_auth boolean not null default false,
  tools text[] not null default '{}',
  agents text[] not null default '{}',
  updated_by uuid default auth.uid() references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_org_mcp_org_id_name_key unique (org_id, name),
  constraint savrun_org_mcp_name_check check (name ~ '^[a-zA-Z0-9_-]{1,64}$'),
  constraint savrun_org_mcp_transport_check check (transport in ('stdio', 'http', 'sse')),
  constraint savrun_org_mcp_command_check check (char_length(command) <= 2000),
  constraint savrun_org_mcp_url_check check (char_length(url) <= 2000)
);

create table if not exists public.savrun_org_connectors (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.savrun_orgs (id) on delete cascade,
  connector text not null,
  agents text[] not null default '{}',
  updated_by uuid default auth.uid() references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_org_connectors_org_id_connector_key unique (org_id, connector),
  constraint savrun_org_connectors_connector_check check (connector ~ '^[a-z0-9-]{1,40}$')
);

-- The server signs who published a shared item: a column default only applies when
-- the column is omitted, and otherwise an administrator could sign with another
-- member's id and hide from them the notice that something new was shared.
create or replace function public.savrun_org_shared_stamp()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is not null then
    new.updated_by := v_uid;
  end if;
  return new;
end;
$$;

revoke all on function public.savrun_org_shared_stamp() from public, anon, authenticated;

drop trigger if exists savrun_org_skills_updated_at on public.savrun_org_skills;
create trigger savrun_org_skills_updated_at before update on public.savrun_org_skills
  for each row execute function public.savrun_set_updated_at();
drop trigger if exists savrun_org_skills_stamp on public.savrun_org_skills;
create trigger savrun_org_skills_stamp before insert or update on public.savrun_org_skills
  for each row execute function public.savrun_org_shared_stamp();

drop trigger if exists savrun_org_mcp_updated_at on public.savrun_org_mcp;
create trigger savrun_org_mcp_updated_at before update on public.savrun_org_mcp
  for each row execute function public.savrun_set_updated_at();
drop trigger if exists savrun_org_mcp_stamp on public.savrun_org_mcp;
create trigger savrun_org_mcp_stamp before insert or update on public.savrun_org_mcp
  for each row execute function public.savrun_org_shared_stamp();

drop trigger if exists savrun_org_connectors_updated_at on public.savrun_org_connectors;
create trigger savrun_org_connectors_updated_at before update on public.savrun_org_connectors
  for each row execute function public.savrun_set_updated_at();
drop trigger if exists savrun_org_connectors_stamp on public.savrun_org_connectors;
create trigger savrun_org_connectors_stamp before insert or update on public.savrun_org_connectors
  for each row execute function public.savrun_org_shared_stamp();

-- The caller's role, read with the owner's rights so that the policies below do not
-- recurse through the members table's own row security.
create or replace function public.savrun_org_role(org uuid)
returns text
language sql
stable
security definer
set search_path = ''
as $$
  select m.role from public.savrun_org_members m
  where m.org_id = org and m.user_id = auth.uid()
$$;

-- The caller's e-mail, only once confirmed: invitations go by e-mail address.
create or replace function public.savrun_my_email()
returns text
language sql
stable
security definer
set search_path = ''
as $$
  select lower(u.email) from auth.users u
  where u.id = auth.uid() and u.email_confirmed_at is not null
$$;

create or replace function public.savrun_org_create(org_name text)
returns uuid
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_org uuid;
begin
  if v_uid is null then
    raise exception 'Sin sesión' using errcode = 'insufficient_privilege';
  end if;
  insert into public.savrun_orgs (name, created_by) values (btrim(org_name), v_uid) returning id into v_org;
  insert into public.savrun_org_members (org_id, user_id, role) values (v_org, v_uid, 'admin');
  return v_org;
end;
$$;

create or replace function public.savrun_org_invite(org uuid, invite_email text, invite_role text default 'member')
returns uuid
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_email text := lower(btrim(invite_email));
  v_id uuid;
begin
  if v_uid is null or public.savrun_org_role(org) is distinct from 'admin' then
    raise exception 'Solo un administrador puede invitar';
  end if;
  if invite_role is null or invite_role not in ('admin', 'member') then
    raise exception 'Rol inválido';
  end if;
  if exists (
    select 1 from public.savrun_org_members m join auth.users u on u.id = m.user_id
    where m.org_id = org and lower(u.email) = v_email
  ) then
    raise exception 'Esa persona ya es miembro';
  end if;
  insert into public.savrun_org_invites (org_id, email, role, invited_by)
    values (org, v_email, invite_role, v_uid)
    on conflict (org_id, email) do update
      set role = excluded.role, invited_by = excluded.invited_by, created_at = now()
    returning id into v_id;
  return v_id;
end;
$$;

create or replace function public.savrun_org_accept(invite uuid)
returns uuid
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_email text := public.savrun_my_email();
  v_org uuid;
  v_role text;
begin
  select i.org_id, i.role into v_org, v_role from public.savrun_org_invites i
    where i.id = invite and v_uid is not null and v_email is not null and i.email = v_email
    for update;
  if not found then
    raise exception 'Invitación no encontrada';
  end if;
  insert into public.savrun_org_members (org_id, user_id, role) values (v_org, v_uid, v_role)
    on conflict (org_id, user_id) do nothing;
  delete from public.savrun_org_invites where id = invite;
  return v_org;
end;
$$;

create or replace function public.savrun_org_decline(invite uuid)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_email text := public.savrun_my_email();
begin
  delete from public.savrun_org_invites i
    where i.id = invite
      and v_uid is not null
      and ((v_email is not null and i.email = v_email) or public.savrun_org_role(i.org_id) = 'admin');
  if not found then
    raise exception 'Invitación no encontrada';
  end if;
end;
$$;

create or replace function public.savrun_org_set_role(org uuid, member uuid, new_role text)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_old text;
begin
  if v_uid is null or public.savrun_org_role(org) is distinct from 'admin' then
    raise exception 'Solo un administrador puede cambiar roles';
  end if;
  if new_role is null or new_role not in ('admin', 'member') then
    raise exception 'Rol inválido';
  end if;
  -- Lock the members before counting administrators, so that two changes at the same
  -- time cannot leave the organization without one.
  perform 1 from public.savrun_org_members m where m.org_id = org for update;
  if public.savrun_org_role(org) is distinct from 'admin' then
    raise exception 'Solo un administrador puede cambiar roles';
  end if;
  select m.role into v_old from public.savrun_org_members m where m.org_id = org and m.user_id = member;
  if not found then
    raise exception 'No es miembro';
  end if;
  if v_old = 'admin' and new_role <> 'admin' and not exists (
    select 1 from public.savrun_org_members m
    where m.org_id = org and m.role = 'admin' and m.user_id <> member
  ) then
    raise exception 'Debe quedar al menos un administrador';
  end if;
  update public.savrun_org_members m set role = new_role where m.org_id = org and m.user_id = member;
end;
$$;

create or replace function public.savrun_org_remove(org uuid, member uuid)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_mine text;
  v_role text;
begin
  if v_uid is null then
    raise exception 'Sin permiso';
  end if;
  perform 1 from public.savrun_org_members m where m.org_id = org for update;
  v_mine := public.savrun_org_role(org);
  if v_mine is null or (member is distinct from v_uid and v_mine <> 'admin') then
    raise exception 'Sin permiso';
  end if;
  select m.role into v_role from public.savrun_org_members m where m.org_id = org and m.user_id = member;
  if not found then
    raise exception 'No es miembro';
  end if;
  if v_role = 'admin' and not exists (
    select 1 from public.savrun_org_members m
    where m.org_id = org and m.role = 'admin' and m.user_id <> member
  ) then
    if not exists (select 1 from public.savrun_org_members m where m.org_id = org and m.user_id <> member) then
      delete from public.savrun_orgs where id = org;
      return;
    end if;
    raise exception 'Debe quedar al menos un administrador: nombra a otro antes de salir';
  end if;
  delete from public.savrun_org_members m where m.org_id = org and m.user_id = member;
end;
$$;

-- Its result changed shape between versions, so it is created anew.
drop function if exists public.savrun_org_people(uuid);
create function public.savrun_org_people(org uuid)
returns table (user_id uuid, email text, name text, role text, joined_at timestamptz)
language sql
stable
security definer
set search_path = ''
as $$
  select m.user_id,
         lower(coalesce(u.email, '')),
         coalesce(
           nullif(btrim(u.raw_user_meta_data ->> 'name'), ''),
           nullif(btrim(u.raw_user_meta_data ->> 'full_name'), ''),
           ''
         ),
         m.role,
         m.created_at
  from public.savrun_org_members m
  join auth.users u on u.id = m.user_id
  where m.org_id = org and public.savrun_org_role(org) is not null
  order by m.created_at, m.user_id
$$;

create or replace function public.savrun_my_invites()
returns table (id uuid, org_id uuid, org_name text, role text, invited_by text, members int, created_at timestamptz)
language sql
stable
security definer
set search_path = ''
as $$
  select i.id,
         i.org_id,
         o.name,
         i.role,
         coalesce(
           nullif(btrim(u.raw_user_meta_data ->> 'name'), ''),
           nullif(btrim(u.raw_user_meta_data ->> 'full_name'), ''),
           lower(u.email),
           ''
         ),
         (select count(*)::int from public.savrun_org_members m where m.org_id = i.org_id),
         i.created_at
  from public.savrun_org_invites i
  join public.savrun_orgs o on o.id = i.org_id
  left join auth.users u on u.id = i.invited_by
  where i.email = public.savrun_my_email()
  order by i.created_at desc, i.id
$$;

revoke all on function public.savrun_org_role(uuid), public.savrun_my_email(),
  public.savrun_org_create(text), public.savrun_org_invite(uuid, text, text),
  public.savrun_org_accept(uuid), public.savrun_org_decline(uuid),
  public.savrun_org_set_role(uuid, uuid, text), public.savrun_org_remove(uuid, uuid),
  public.savrun_org_people(uuid), public.savrun_my_invites()
  from public, anon;
grant execute on function public.savrun_org_role(uuid), public.savrun_my_email(),
  public.savrun_org_create(text), public.savrun_org_invite(uuid, text, text),
  public.savrun_org_accept(uuid), public.savrun_org_decline(uuid),
  public.savrun_org_set_role(uuid, uuid, text), public.savrun_org_remove(uuid, uuid),
  public.savrun_org_people(uuid), public.savrun_my_invites()
  to authenticated;

alter table public.savrun_orgs enable row level security;
alter table public.savrun_org_members enable row level security;
alter table public.savrun_org_invites enable row level security;
alter table public.savrun_org_skills enable row level security;
alter table public.savrun_org_mcp enable row level security;
alter table public.savrun_org_connectors enable row level security;

-- Members and invitations change only through the functions above.
revoke all on table public.savrun_orgs, public.savrun_org_members, public.savrun_org_invites,
  public.savrun_org_skills, public.savrun_org_mcp, public.savrun_org_connectors
  from public, anon, authenticated;
grant select on table public.savrun_orgs, public.savrun_org_members, public.savrun_org_invites to authenticated;
grant update (name) on table public.savrun_orgs to authenticated;
grant select, insert, update, delete on table public.savrun_org_skills, public.savrun_org_mcp,
  public.savrun_org_connectors to authenticated;

drop policy if exists savrun_org_read on public.savrun_orgs;
create policy savrun_org_read on public.savrun_orgs for select to authenticated
  using (public.savrun_org_role(id) is not null);
drop policy if exists savrun_org_rename on public.savrun_orgs;
create policy savrun_org_rename on public.savrun_orgs for update to authenticated
  using (public.savrun_org_role(id) = 'admin')
  with check (public.savrun_org_role(id) = 'admin');

drop policy if exists savrun_org_read on public.savrun_org_members;
create policy savrun_org_read on public.savrun_org_members for select to authenticated
  using (public.savrun_org_role(org_id) is not null);

drop policy if exists savrun_org_read on public.savrun_org_invites;
create policy savrun_org_read on public.savrun_org_invites for select to authenticated
  using (public.savrun_org_role(org_id) = 'admin' or email = public.savrun_my_email());

drop policy if exists savrun_org_read on public.savrun_org_skills;
create policy savrun_org_read on public.savrun_org_skills for select to authenticated
  using (public.savrun_org_role(org_id) is not null);
drop policy if exists savrun_org_admin on public.savrun_org_skills;
create policy savrun_org_admin on public.savrun_org_skills for all to authenticated
  using (public.savrun_org_role(org_id) = 'admin')
  with check (public.savrun_org_role(org_id) = 'admin');

drop policy if exists savrun_org_read on public.savrun_org_mcp;
create policy savrun_org_read on public.savrun_org_mcp for select to authenticated
  using (public.savrun_org_role(org_id) is not null);
drop policy if exists savrun_org_admin on public.savrun_org_mcp;
create policy savrun_org_admin on public.savrun_org_mcp for all to authenticated
  using (public.savrun_org_role(org_id) = 'admin')
  with check (public.savrun_org_role(org_id) = 'admin');

drop policy if exists savrun_org_read on public.savrun_org_connectors;
create policy savrun_org_read on public.savrun_org_connectors for select to authenticated
  using (public.savrun_org_role(org_id) is not null);
drop policy if exists savrun_org_admin on public.savrun_org_connectors;
create policy savrun_org_admin on public.savrun_org_connectors for all to authenticated
  using (public.savrun_org_role(org_id) = 'admin')
  with check (public.savrun_org_role(org_id) = 'admin');

-- ---------------------------------------------------------------------------
-- 9. Mensajes por páginas y mensajes ligeros
-- ---------------------------------------------------------------------------

create index if not exists idx_savrun_messages_cursor on public.savrun_messages (thread_id, created_at desc, id desc);

-- Messages without their heavy activity: work.steps is replaced by its count.
create or replace view public.savrun_messages_light
with (security_invoker = true)
as
select m.id,
       m.thread_id,
       m.kind,
       m.agent,
       m.content,
       case
         when jsonb_typeof(m.meta -> 'work') = 'object' then
           jsonb_set(
             m.meta,
             '{work}',
             ((m.meta -> 'work') - 'steps') || jsonb_build_object(
               'stepCount',
               case
                 when jsonb_typeof(m.meta -> 'work' -> 'steps') = 'array' then
                   (select count(*) from jsonb_array_elements(m.meta -> 'work' -> 'steps') s
                    where s ->> 'kind' is distinct from 'say')
                 else 0
               end,
               'omitted',
               (m.meta -> 'work') ? 'steps'
             )
           )
         else m.meta
       end as meta,
       m.created_at,
       m.user_id
from public.savrun_messages m;

revoke all on table public.savrun_messages_light from public, anon, authenticated;
grant select on table public.savrun_messages_light to authenticated;

create or replace function public.savrun_message_steps(p_message_id uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select coalesce(
    (select case when jsonb_typeof(m.meta -> 'work' -> 'steps') = 'array' then m.meta -> 'work' -> 'steps' end
     from public.savrun_messages m where m.id = p_message_id),
    '[]'::jsonb
  )
$$;

revoke all on function public.savrun_message_steps(uuid) from public, anon;
grant execute on function public.savrun_message_steps(uuid) to authenticated;

-- ---------------------------------------------------------------------------
-- 10. Equipos de agentes y sus versiones
-- ---------------------------------------------------------------------------

-- Whether an object key names a secret (apiKey, DBPassword, client_secret,
-- clave_privada, GITHUBTOKEN...). tokenizer and secretary do not.
create or replace function public.savrun_secret_key_name(key text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  with words as (
    select regexp_replace(
             regexp_replace(
               lower(
                 regexp_replace(
                   regexp_replace(coalesce(key, ''), '([A-Z]+)([A-Z][a-z])', '\1_\2', 'g'),
                   '([a-z0-9])([A-Z])', '\1_\2', 'g')),
               '([a-zñ])([0-9])', '\1_\2', 'g'),
             '[^a-z0-9ñ]+', '_', 'g') as w
  )
  select w ~ ('(^|_)(api_?keys?|private_?keys?|access_?keys?|tokens?|passwords?|passwd|passphrases?'
              || '|secrets?|credentials?|authorization|bearer|cookies?|contrase[ñn]as?|secretos?'
              || '|credencial(es)?|(llave|clave)s?_privadas?|(llave|clave)s?_(de_)?api)(_|$)')
      or w ~ ('[a-z0-9](apikeys?|privatekeys?|accesskeys?|tokens?|passwords?|passwd|passphrases?'
              || '|secrets?|credentials?)(_|$)')
  from words
$$;

-- Keys at any depth are inspected; text values never are.
create or replace function public.savrun_contract_has_secret(contract jsonb)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select exists (
    select 1
    from jsonb_path_query(contract, 'strict $.**') v,
         jsonb_object_keys(case when jsonb_typeof(v) = 'object' then v end) k
    where public.savrun_secret_key_name(k)
  )
$$;

create or replace function public.savrun_valid_env_keys(names text[])
returns boolean
language sql
immutable
set search_path = ''
as $$
  select names is not null
     and coalesce(cardinality(names), 0) <= 50
     and not exists (
       select 1 from unnest(names) n
       where n is null or n !~ '^[A-Za-z_][A-Za-z0-9_]{0,79}$'
     )
$$;

create table if not exists public.savrun_agent_teams (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  dornell_id text not null,
  name text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_agent_teams_identity unique (id, user_id),
  constraint savrun_agent_teams_owner_dornell_id unique (user_id, dornell_id),
  constraint savrun_agent_teams_dornell_id_check
    check (char_length(dornell_id) <= 64 and dornell_id ~ '^[a-z][a-z0-9]*(-[a-z0-9]+)*$'),
  constraint savrun_agent_teams_name_check check (char_length(btrim(name)) between 1 and 120)
);

create index if not exists savrun_agent_teams_user_idx on public.savrun_agent_teams (user_id);

create table if not exists public.savrun_agent_team_versions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid(),
  team_id uuid not null,
  number int not null,
  contract jsonb not null,
  digest text not null,
  status text not null default 'borrador',
  created_by uuid default auth.uid(),
  created_at timestamptz not null default now(),
  activated_by uuid,
  activated_at timestamptz,
  retired_by uuid,
  retired_at timestamptz,
  updated_at timestamptz not null default now(),
  constraint savrun_agent_team_versions_team_owner_fk foreign key (team_id, user_id)
    references public.savrun_agent_teams (id, user_id) on delete cascade,
  constraint savrun_agent_team_versions_identity unique (id, user_id),
  constraint savrun_agent_team_versions_team_number unique (team_id, number),
  constraint savrun_agent_team_versions_number_check check (number >= 1),
  constraint savrun_agent_team_versions_digest_check check (digest ~ '^[0-9a-f]{64}$'),
  constraint savrun_agent_team_versions_status_check check (status in ('borrador', 'vigente', 'retirada')),
  constraint savrun_agent_team_versions_contract_object
    check (jsonb_typeof(contract) = 'object' and octet_length(contract::text) <= 500000),
  constraint savrun_agent_team_versions_contract_no_secrets
    check (not public.savrun_contract_has_secret(contract)),
  constraint savrun_agent_team_versions_status_stamps check (
    (status = 'borrador' and activated_at is null and retired_at is null)
    or (status = 'vigente' and activated_at is not null and retired_at is null)
    or (status = 'retirada' and activated_at is not null and retired_at is not null)
  )
);

-- One version in force per team, whatever the path that writes it.
create unique index if not exists savrun_agent_team_versions_vigente_idx
  on public.savrun_agent_team_versions (team_id) where status = 'vigente';
create index if not exists savrun_agent_team_versions_user_idx on public.savrun_agent_team_versions (user_id);

create table if not exists public.savrun_agent_run_configs (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid(),
  version_id uuid not null,
  agent_id text not null,
  engine text not null,
  model text,
  effort text,
  terminal text not null default 'none',
  fallback_engine text,
  env_keys text[] not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_agent_run_configs_version_owner_fk foreign key (version_id, user_id)
    references public.savrun_agent_team_versions (id, user_id) on delete cascade,
  constraint savrun_agent_run_configs_version_agent unique (version_id, agent_id),
  constraint savrun_agent_run_configs_agent_id_check
    check (char_length(agent_id) <= 64 and agent_id ~ '^[a-z][a-z0-9]*(-[a-z0-9]+)*$'),
  constraint savrun_agent_run_configs_engine_check
    check (engine in ('claude', 'codex', 'antigravity', 'ollama')),
  constraint savrun_agent_run_configs_model_check
    check (model is null or (char_length(model) between 1 and 64 and model ~ '^[A-Za-z0-9._:/-]+$')),
  constraint savrun_agent_run_configs_effort_check
    check (effort is null or effort in ('low', 'medium', 'high', 'xhigh', 'max')),
  constraint savrun_agent_run_configs_terminal_check check (terminal in ('none', 'project', 'network')),
  constraint savrun_agent_run_configs_fallback_engine_check check (
    fallback_engine is null
    or (fallback_engine in ('claude', 'codex', 'antigravity', 'ollama') and fallback_engine <> engine)
  ),
  constraint savrun_agent_run_configs_env_keys_check check (public.savrun_valid_env_keys(env_keys))
);

create index if not exists savrun_agent_run_configs_user_idx on public.savrun_agent_run_configs (user_id);

-- Runs as the writer. Numbers and stamps are the server's, whatever the client sent.
create or replace function public.savrun_team_version_guard()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
begin
  if tg_op = 'DELETE' then
    if old.status <> 'borrador'
       and exists (select 1 from public.savrun_agent_teams t where t.id = old.team_id) then
      raise exception 'Una versión vigente o retirada solo se borra con su equipo'
        using errcode = 'restrict_violation';
    end if;
    return old;
  end if;

  if tg_op = 'INSERT' then
    if new.status is distinct from 'borrador' then
      raise exception 'Una versión nueva empieza en borrador' using errcode = 'check_violation';
    end if;
    -- The team lock queues simultaneous insertions, so a number is never repeated.
    perform 1 from public.savrun_agent_teams t where t.id = new.team_id for update;
    if not found then
      raise exception 'Equipo no encontrado' using errcode = 'no_data_found';
    end if;
    select coalesce(max(v.number), 0) + 1 into new.number
      from public.savrun_agent_team_versions v where v.team_id = new.team_id;
    new.created_by := coalesce(v_uid, new.created_by);
    new.created_at := now();
    new.activated_by := null;
    new.activated_at := null;
    new.retired_by := null;
    new.retired_at := null;
    return new;
  end if;

  if new.id <> old.id or new.team_id <> old.team_id or new.user_id <> old.user_id
     or new.number <> old.number or new.created_by is distinct from old.created_by
     or new.created_at <> old.created_at then
    raise exception 'El id, el equipo, el dueño, el número y quién creó una versión no cambian'
      using errcode = 'check_violation';
  end if;
  if old.status <> 'borrador' and (new.contract <> old.contract or new.digest <> old.digest) then
    raise exception 'Solo un borrador cambia su contrato o su digest' using errcode = 'check_violation';
  end if;
  if new.status is distinct from old.status then
    if not ((old.status = 'borrador' and new.status = 'vigente')
            or (old.status = 'vigente' and new.status = 'retirada')
            or (old.status = 'retirada' and new.status = 'vigente')) then
      raise exception 'Una versión no pasa de % a %', old.status, new.status using errcode = 'check_violation';
    end if;
    if new.status = 'vigente' then
      new.activated_by := v_uid;
      new.activated_at := now();
      new.retired_by := null;
      new.retired_at := null;
    else
      new.activated_by := old.activated_by;
      new.activated_at := old.activated_at;
      new.retired_by := v_uid;
      new.retired_at := now();
    end if;
  else
    new.activated_by := old.activated_by;
    new.activated_at := old.activated_at;
    new.retired_by := old.retired_by;
    new.retired_at := old.retired_at;
  end if;
  return new;
end;
$$;

create or replace function public.savrun_run_config_guard()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
  v_version uuid;
  v_status text;
begin
  if tg_op = 'UPDATE' and (new.version_id <> old.version_id or new.user_id <> old.user_id) then
    raise exception 'La configuración no cambia de versión ni de dueño' using errcode = 'check_violation';
  end if;
  if tg_op = 'DELETE' then
    v_version := old.version_id;
  else
    v_version := new.version_id;
  end if;
  -- A simultaneous activation makes this write wait and then see the version in force.
  select v.status into v_status from public.savrun_agent_team_versions v where v.id = v_version for share;
  if tg_op = 'DELETE' then
    if found and v_status <> 'borrador' then
      raise exception 'Solo cambia la configuración de un borrador' using errcode = 'check_violation';
    end if;
    return old;
  end if;
  if not found then
    raise exception 'Versión no encontrada' using errcode = 'no_data_found';
  end if;
  if v_status <> 'borrador' then
    raise exception 'Solo cambia la configuración de un borrador' using errcode = 'check_violation';
  end if;
  return new;
end;
$$;

revoke all on function public.savrun_team_version_guard(), public.savrun_run_config_guard()
  from public, anon, authenticated;

drop trigger if exists savrun_agent_team_versions_guard on public.savrun_agent_team_versions;
create trigger savrun_agent_team_versions_guard before insert or update or delete on public.savrun_agent_team_versions
  for each row execute function public.savrun_team_version_guard();

drop trigger if exists savrun_agent_run_configs_guard on public.savrun_agent_run_configs;
create trigger savrun_agent_run_configs_guard before insert or update or delete on public.savrun_agent_run_configs
  for each row execute function public.savrun_run_config_guard();

drop trigger if exists savrun_agent_teams_updated_at on public.savrun_agent_teams;
create trigger savrun_agent_teams_updated_at before update on public.savrun_agent_teams
  for each row execute function public.savrun_set_updated_at();
drop trigger if exists savrun_agent_team_versions_updated_at on public.savrun_agent_team_versions;
create trigger savrun_agent_team_versions_updated_at before update on public.savrun_agent_team_versions
  for each row execute function public.savrun_set_updated_at();
drop trigger if exists savrun_agent_run_configs_updated_at on public.savrun_agent_run_configs;
create trigger savrun_agent_run_configs_updated_at before update on public.savrun_agent_run_configs
  for each row execute function public.savrun_set_updated_at();

create or replace function public.savrun_activate_team_version(team uuid, version uuid)
returns void
language plpgsql
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_status text;
begin
  if v_uid is null then
    raise exception 'Sin sesión' using errcode = 'insufficient_privilege';
  end if;
  perform 1 from public.savrun_agent_teams t
    where t.id = savrun_activate_team_version.team and t.user_id = v_uid
    for update;
  if not found then
    raise exception 'Equipo no encontrado' using errcode = 'no_data_found';
  end if;
  select v.status into v_status from public.savrun_agent_team_versions v
    where v.id = savrun_activate_team_version.version and v.team_id = savrun_activate_team_version.team;
  if not found then
    raise exception 'Versión no encontrada en ese equipo' using errcode = 'no_data_found';
  end if;
  if v_status = 'vigente' then
    return;
  end if;
  -- Retire first: the index of the version in force is not deferrable.
  update public.savrun_agent_team_versions v set status = 'retirada'
    where v.team_id = savrun_activate_team_version.team and v.status = 'vigente';
  update public.savrun_agent_team_versions v set status = 'vigente'
    where v.id = savrun_activate_team_version.version and v.team_id = savrun_activate_team_version.team;
  if not found then
    -- Deleted by another session meanwhile; raising undoes the retirement too.
    raise exception 'Versión no encontrada en ese equipo' using errcode = 'no_data_found';
  end if;
end;
$$;

create or replace function public.savrun_duplicate_team_version(team uuid, source uuid)
returns public.savrun_agent_team_versions
language plpgsql
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_contract jsonb;
  v_digest text;
  v_new public.savrun_agent_team_versions;
begin
  if v_uid is null then
    raise exception 'Sin sesión' using errcode = 'insufficient_privilege';
  end if;
  perform 1 from public.savrun_agent_teams t
    where t.id = savrun_duplicate_team_version.team and t.user_id = v_uid
    for update;
  if not found then
    raise exception 'Equipo no encontrado' using errcode = 'no_data_found';
  end if;
  -- Shared lock: a copy never comes from a half-deleted version.
  select v.contract, v.digest into v_contract, v_digest from public.savrun_agent_team_versions v
    where v.id = savrun_duplicate_team_version.source and v.team_id = savrun_duplicate_team_version.team
    for share;
  if not found then
    raise exception 'Versión no encontrada en ese equipo' using errcode = 'no_data_found';
  end if;
  insert into public.savrun_agent_team_versions (team_id, contract, digest)
    values (savrun_duplicate_team_version.team, v_contract, v_digest)
    returning * into v_new;
  insert into public.savrun_agent_run_configs
      (version_id, agent_id, engine, model, effort, terminal, fallback_engine, env_keys)
    select v_new.id, c.agent_id, c.engine, c.model, c.effort, c.terminal, c.fallback_engine, c.env_keys
    from public.savrun_agent_run_configs c
    where c.version_id = savrun_duplicate_team_version.source
    order by c.agent_id;
  return v_new;
end;
$$;

create or replace function public.savrun_add_team_version_with_configs(team uuid, contract jsonb, digest text, configs jsonb)
returns public.savrun_agent_team_versions
language plpgsql
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_new public.savrun_agent_team_versions;
  c jsonb;
begin
  if v_uid is null then
    raise exception 'Sin sesión' using errcode = 'insufficient_privilege';
  end if;
  if jsonb_typeof(savrun_add_team_version_with_configs.configs) is distinct from 'array' then
    raise exception 'La configuración debe ser un arreglo' using errcode = 'invalid_parameter_value';
  end if;
  perform 1 from public.savrun_agent_teams t
    where t.id = savrun_add_team_version_with_configs.team and t.user_id = v_uid
    for update;
  if not found then
    raise exception 'Equipo no encontrado' using errcode = 'no_data_found';
  end if;
  insert into public.savrun_agent_team_versions (team_id, contract, digest)
    values (savrun_add_team_version_with_configs.team,
            savrun_add_team_version_with_configs.contract,
            savrun_add_team_version_with_configs.digest)
    returning * into v_new;
  for c in select e from jsonb_array_elements(savrun_add_team_version_with_configs.configs) e loop
    insert into public.savrun_agent_run_configs
        (version_id, agent_id, engine, model, effort, terminal, fallback_engine, env_keys)
      values (
        v_new.id,
        c ->> 'agent_id',
        c ->> 'engine',
        c ->> 'model',
        c ->> 'effort',
        coalesce(c ->> 'terminal', 'none'),
        c ->> 'fallback_engine',
        coalesce(
          (select array_agg(k) from jsonb_array_elements_text(
             case when jsonb_typeof(c -> 'env_keys') = 'array' then c -> 'env_keys' else '[]'::jsonb end) k),
          '{}'::text[])
      );
  end loop;
  return v_new;
end;
$$;

revoke all on function public.savrun_secret_key_name(text), public.savrun_contract_has_secret(jsonb),
  public.savrun_valid_env_keys(text[]), public.savrun_activate_team_version(uuid, uuid),
  public.savrun_duplicate_team_version(uuid, uuid),
  public.savrun_add_team_version_with_configs(uuid, jsonb, text, jsonb)
  from public, anon;
grant execute on function public.savrun_secret_key_name(text), public.savrun_contract_has_secret(jsonb),
  public.savrun_valid_env_keys(text[]), public.savrun_activate_team_version(uuid, uuid),
  public.savrun_duplicate_team_version(uuid, uuid),
  public.savrun_add_team_version_with_configs(uuid, jsonb, text, jsonb)
  to authenticated;

alter table public.savrun_agent_teams enable row level security;
alter table public.savrun_agent_team_versions enable row level security;
alter table public.savrun_agent_run_configs enable row level security;

revoke all on table public.savrun_agent_teams, public.savrun_agent_team_versions,
  public.savrun_agent_run_configs from public, anon, authenticated;
grant select, insert, update, delete on table public.savrun_agent_teams,
  public.savrun_agent_team_versions, public.savrun_agent_run_configs to authenticated;

drop policy if exists savrun_own on public.savrun_agent_teams;
create policy savrun_own on public.savrun_agent_teams for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

drop policy if exists savrun_own on public.savrun_agent_team_versions;
create policy savrun_own on public.savrun_agent_team_versions for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_agent_teams t
      where t.id = savrun_agent_team_versions.team_id and t.user_id = (select auth.uid())
    )
  );

drop policy if exists savrun_own on public.savrun_agent_run_configs;
create policy savrun_own on public.savrun_agent_run_configs for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_agent_team_versions v
      where v.id = savrun_agent_run_configs.version_id and v.user_id = (select auth.uid())
    )
  );

-- A thread may be bound to a team of the same account; a bound team cannot be deleted.
alter table public.savrun_threads add column if not exists agent_team_id uuid;
create index if not exists savrun_threads_agent_team_idx on public.savrun_threads (agent_team_id)
  where agent_team_id is not null;

do $$
begin
  if not exists (select 1 from pg_constraint where conrelid = 'public.savrun_threads'::regclass
                 and conname = 'savrun_threads_agent_team_fk') then
    alter table public.savrun_threads add constraint savrun_threads_agent_team_fk
      foreign key (agent_team_id, user_id) references public.savrun_agent_teams (id, user_id);
  end if;
end
$$;

-- ---------------------------------------------------------------------------
-- 11. Búsqueda en el historial
-- ---------------------------------------------------------------------------

-- A text vector holds about 1 MB at most and a private result may weigh 2 MB: each
-- row is indexed up to 200,000 characters. The function repeats these expressions
-- exactly so that the indexes serve it.
create index if not exists savrun_messages_fts_idx on public.savrun_messages
  using gin (to_tsvector('spanish'::regconfig, left(content, 200000)));
create index if not exists savrun_threads_fts_idx on public.savrun_threads
  using gin (to_tsvector('spanish'::regconfig, title));
create index if not exists savrun_decisions_fts_idx on public.savrun_decisions
  using gin (to_tsvector('spanish'::regconfig, left(code || ' ' || title || ' ' || why || ' ' || alternatives, 200000)));
create index if not exists savrun_memory_fts_idx on public.savrun_memory
  using gin (to_tsvector('spanish'::regconfig, left(text, 200000)));
create index if not exists savrun_artifacts_fts_idx on public.savrun_artifacts
  using gin (to_tsvector('spanish'::regconfig, left(title || ' ' || summary || ' ' || content, 200000)));

-- Matches are marked with U+E000 ... U+E001, which the client replaces when drawing.
-- A word excluded with "-" that the Spanish configuration drops as a stop word (otra,
-- para, como...) would be silently ignored by the text query; such words are excluded
-- from the hits by their plain form instead.
create or replace function public.savrun_buscar(
  buscar text,
  tipos text[] default null,
  proyecto uuid default null,
  max_filas int default 40
)
returns table (
  tipo text,
  id uuid,
  project_id uuid,
  thread_id uuid,
  titulo text,
  fragmento text,
  creado timestamptz,
  rango real
)
language sql
stable
set search_path = ''
as $$
  with q as (
    select case
             when char_length(btrim(coalesce(buscar, ''))) >= 2
               then websearch_to_tsquery('spanish'::regconfig, left(btrim(buscar), 200))
           end as query,
           greatest(1, least(100, coalesce(max_filas, 40))) as lim,
           array(
             select lower(w[1])
             from regexp_matches(' ' || regexp_replace(left(btrim(coalesce(buscar, '')), 200), '"[^"]*"', ' ', 'g'),
                                 '\s-([[:alnum:]_]+)', 'g') w
             where numnode(plainto_tsquery('spanish'::regconfig, w[1])) = 0
           ) as sin
  ),
  hits as (
    select 'mensaje'::text as tipo, m.id, t.project_id, m.thread_id, t.title as titulo,
           left(m.content, 20000) as texto, left(m.content, 200000) as completo, m.created_at as creado,
           ts_rank_cd(to_tsvector('spanish'::regconfig, left(m.content, 200000)), q.query) as rango
    from q, public.savrun_messages m
    join public.savrun_threads t on t.id = m.thread_id
    where q.query is not null
      and (tipos is null or 'mensaje' = any (tipos))
      and (proyecto is null or t.project_id = proyecto)
      and m.kind in ('user', 'agent', 'handoff', 'decision')
      and to_tsvector('spanish'::regconfig, left(m.content, 200000)) @@ q.query
    union all
    select 'hilo', t.id, t.project_id, t.id, t.title, t.title, t.title, t.updated_at,
           ts_rank_cd(to_tsvector('spanish'::regconfig, t.title), q.query)
    from q, public.savrun_threads t
    where q.query is not null
      and (tipos is null or 'hilo' = any (tipos))
      and (proyecto is null or t.project_id = proyecto)
      and to_tsvector('spanish'::regconfig, t.title) @@ q.query
    union all
    select 'decision', d.id, d.project_id, d.thread_id, d.code || ' · ' || d.title,
           left(left(d.code || ' ' || d.title || ' ' || d.why || ' ' || d.alternatives, 200000), 20000),
           left(d.code || ' ' || d.title || ' ' || d.why || ' ' || d.alternatives, 200000),
           d.created_at,
           ts_rank_cd(to_tsvector('spanish'::regconfig,
                        left(d.code || ' ' || d.title || ' ' || d.why || ' ' || d.alternatives, 200000)), q.query)
    from q, public.savrun_decisions d
    where q.query is not null
      and (tipos is null or 'decision' = any (tipos))
      and (proyecto is null or d.project_id = proyecto)
      and to_tsvector('spanish'::regconfig,
            left(d.code || ' ' || d.title || ' ' || d.why || ' ' || d.alternatives, 200000)) @@ q.query
    union all
    select 'memoria', x.id, x.project_id, null::uuid, x.kind, left(x.text, 20000), left(x.text, 200000), x.created_at,
           ts_rank_cd(to_tsvector('spanish'::regconfig, left(x.text, 200000)), q.query)
    from q, public.savrun_memory x
    where q.query is not null
      and (tipos is null or 'memoria' = any (tipos))
      and (proyecto is null or x.project_id = proyecto)
      and to_tsvector('spanish'::regconfig, left(x.text, 200000)) @@ q.query
    union all
    select 'resultado', a.id, a.project_id, null::uuid, a.title,
           left(left(a.title || ' ' || a.summary || ' ' || a.content, 200000), 20000),
           left(a.title || ' ' || a.summary || ' ' || a.content, 200000),
           a.created_at,
           ts_rank_cd(to_tsvector('spanish'::regconfig,
                        left(a.title || ' ' || a.summary || ' ' || a.content, 200000)), q.query)
    from q, public.savrun_artifacts a
    where q.query is not null
      and (tipos is null or 'resultado' = any (tipos))
      and (proyecto is null or a.project_id = proyecto)
      and to_tsvector('spanish'::regconfig,
            left(a.title || ' ' || a.summary || ' ' || a.content, 200000)) @@ q.query
  ),
  best as (
    select h.* from hits h, q
    where not exists (
      select 1 from unnest(q.sin) w
      where to_tsvector('simple'::regconfig, h.completo) @@ plainto_tsquery('simple'::regconfig, w)
    )
    order by h.rango desc, h.creado desc
    limit (select lim from q)
  )
  select b.tipo, b.id, b.project_id, b.thread_id, b.titulo,
         ts_headline('spanish'::regconfig, b.texto, q.query,
                     'StartSel=' || chr(57344) || ', StopSel=' || chr(57345)
                     || ', MaxWords=35, MinWords=12, MaxFragments=2, FragmentDelimiter=" … "'),
         b.creado, b.rango
  from best b, q
  order by b.rango desc, b.creado desc
$$;

revoke all on function public.savrun_buscar(text, text[], uuid, int) from public, anon;
grant execute on function public.savrun_buscar(text, text[], uuid, int) to authenticated;

-- ---------------------------------------------------------------------------
-- 12. Juntas: solo el texto; el audio se queda en el equipo donde se grabó
-- ---------------------------------------------------------------------------

create table if not exists public.savrun_juntas (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  project_id uuid not null references public.savrun_projects (id) on delete cascade,
  title text not null default '',
  mode text not null,
  source text,
  started_at timestamptz not null default now(),
  duration_s real not null default 0,
  participants jsonb not null default '{}'::jsonb,
  transcript jsonb not null default '[]'::jsonb,
  speakers jsonb not null default '[]'::jsonb,
  metrics jsonb not null default '{}'::jsonb,
  device_id text,
  local_dir text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint savrun_juntas_title_check check (char_length(title) <= 200),
  constraint savrun_juntas_mode_check check (mode in ('vivo', 'archivo')),
  constraint savrun_juntas_source_check check (source is null or char_length(source) <= 300),
  constraint savrun_juntas_transcript_size check (octet_length(transcript::text) <= 4000000),
  constraint savrun_juntas_speakers_size check (octet_length(speakers::text) <= 2000000)
);

create index if not exists savrun_juntas_project_idx on public.savrun_juntas (project_id, started_at desc);
create index if not exists savrun_juntas_user_idx on public.savrun_juntas (user_id);

drop trigger if exists savrun_juntas_updated_at on public.savrun_juntas;
create trigger savrun_juntas_updated_at before update on public.savrun_juntas
  for each row execute function public.savrun_set_updated_at();

alter table public.savrun_juntas enable row level security;
-- TRUNCATE from the platform's default grants would let any account empty everyone's meetings.
revoke all on table public.savrun_juntas from public, anon, authenticated;
grant select, insert, update, delete on table public.savrun_juntas to authenticated;

drop policy if exists savrun_own on public.savrun_juntas;
create policy savrun_own on public.savrun_juntas for all to authenticated
  using (user_id = (select auth.uid()))
  with check (
    user_id = (select auth.uid())
    and exists (
      select 1 from public.savrun_projects p
      where p.id = savrun_juntas.project_id and p.user_id = (select auth.uid())
    )
  );

do $$
begin
  if not exists (select 1 from pg_constraint where conrelid = 'public.savrun_juntas'::regclass
                 and conname = 'savrun_juntas_project_owner_fk') then
    alter table public.savrun_juntas add constraint savrun_juntas_project_owner_fk
      foreign key (project_id, user_id) references public.savrun_projects (id, user_id)
      on update cascade on delete cascade deferrable initially deferred;
  end if;
end
$$;
