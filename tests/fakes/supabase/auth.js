'use strict';
// The authentication service under /auth/v1/: users live in auth.users of the real
// database; sessions, refresh tokens, e-mailed codes and OAuth flow states live in
// memory. Mail is not sent: it lands in a mailbox that tests read.
const crypto = require('node:crypto');
const jwt = require('./jwt');

const fail = (status, errorCode, msg, extra = {}) => ({
  status,
  body: { code: status, error_code: errorCode, msg, ...extra },
});

const iso = (d) => (d ? new Date(d).toISOString() : null);

// Test passwords only: a light cost keeps sign-ins fast.
const SCRYPT = { N: 1024 };

function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const hash = crypto.scryptSync(password, salt, 32, SCRYPT);
  return `scrypt$${salt.toString('base64')}$${hash.toString('base64')}`;
}

function passwordMatches(password, stored) {
  if (typeof stored !== 'string' || !stored.startsWith('scrypt$')) return false;
  const [, salt, hash] = stored.split('$');
  const expected = Buffer.from(hash, 'base64');
  const got = crypto.scryptSync(password, Buffer.from(salt, 'base64'), expected.length, SCRYPT);
  return crypto.timingSafeEqual(got, expected);
}

const validEmail = (e) => typeof e === 'string' && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(e.trim());

class AuthService {
  constructor({ pool, secret, baseUrl }) {
    this.pool = pool;
    this.secret = secret;
    this.baseUrl = baseUrl;
    this.settings = {
      autoconfirm: true,
      disable_signup: false,
      external: { email: true, google: false, github: false },
      jwt_exp: 3600,
      otp_exp: 3600,
      // The hosted service's minimum interval between two mails of one kind
      // to one user (seconds; 0 = no limit).
      otp_interval: 60,
      // As on the hosted service: an e-mail change waits for both the old and
      // the new address to confirm it (false: the new one alone).
      secure_email_change: true,
      min_password_length: 6,
    };
    this.sessions = new Map(); // session id -> { userId, active }
    this.refreshTokens = new Map(); // token -> { sessionId, used }
    this.codes = new Map(); // lower e-mail -> { code, expiresAt }
    this.lastMail = new Map(); // "<timer>:<lower e-mail>" -> time of the last mail
    this.emailChanges = new Map(); // user id -> { newEmail, codes: Map(lower e-mail -> { code, expiresAt }), sentAt }
    this.flows = new Map(); // auth code -> { challenge, userId, expiresAt }
    this.mailbox = [];
    this.oauth = {}; // provider -> { email, name } or { error, error_description }
  }

  // ---- users -------------------------------------------------------------------

  async userByEmail(email) {
    const r = await this.pool.query('select * from auth.users where lower(email) = lower($1)', [email.trim()]);
    return r.rows[0] ?? null;
  }

  async userById(id) {
    const r = await this.pool.query('select * from auth.users where id = $1', [id]);
    return r.rows[0] ?? null;
  }

  async createUser({ email, password, metadata, confirmed, provider = 'email' }) {
    const r = await this.pool.query(
      `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data,
                               raw_app_meta_data, confirmation_sent_at)
       values (lower($1), $2, case when $3 then now() end, $4::jsonb, $5::jsonb, case when $3 then null else now() end)
       returning *`,
      [email.trim(), password == null ? null : hashPassword(password), Boolean(confirmed),
        JSON.stringify(metadata ?? {}), JSON.stringify({ provider, providers: [provider] })],
    );
    return r.rows[0];
  }

  userJson(u) {
    const change = this.emailChanges.get(u.id);
    return {
      id: u.id,
      aud: u.aud ?? 'authenticated',
      role: u.role ?? 'authenticated',
      email: u.email,
      email_confirmed_at: iso(u.email_confirmed_at),
      phone: u.phone ?? '',
      confirmation_sent_at: iso(u.confirmation_sent_at),
      confirmed_at: iso(u.confirmed_at),
      last_sign_in_at: iso(u.last_sign_in_at),
      app_metadata: u.raw_app_meta_data ?? {},
      user_metadata: u.raw_user_meta_data ?? {},
      identities: [],
      created_at: iso(u.created_at),
      updated_at: iso(u.updated_at),
      is_anonymous: false,
      ...(change ? { new_email: change.newEmail, email_change_sent_at: iso(change.sentAt) } : {}),
    };
  }

  // What the service answers for a sign-up of an address that already has a
  // confirmed account while sign-ups need confirmation: a made-up user that
  // looks like a new one (no session, no identities), so that the answer
  // does not tell who has an account. Nothing is stored or mailed.
  disguisedUser(email, metadata) {
    const now = new Date().toISOString();
    return {
      id: crypto.randomUUID(),
      aud: 'authenticated',
      role: 'authenticated',
      email: email.trim().toLowerCase(),
      phone: '',
      confirmation_sent_at: now,
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: metadata,
      identities: [],
      created_at: now,
      updated_at: now,
      is_anonymous: false,
    };
  }

  // ---- sessions ----------------------------------------------------------------

  newRefreshToken(sessionId) {
    const token = crypto.randomBytes(16).toString('base64url');
    this.refreshTokens.set(token, { sessionId, used: false });
    return token;
  }

  accessToken(user, sessionId, method) {
    const now = Math.floor(Date.now() / 1000);
    const exp = now + this.settings.jwt_exp;
    const claims = {
      aud: 'authenticated',
      exp,
      iat: now,
      iss: `${this.baseUrl}/auth/v1`,
      sub: user.id,
      email: user.email,
      phone: '',
      app_metadata: user.raw_app_meta_data ?? {},
      user_metadata: user.raw_user_meta_data ?? {},
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method, timestamp: now }],
      session_id: sessionId,
      is_anonymous: false,
    };
    return { token: jwt.sign(claims, this.secret), exp };
  }

  async startSession(user, method) {
    const r = await this.pool.query(
      'update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1 returning *', [user.id]);
    const fresh = r.rows[0];
    const sessionId = crypto.randomUUID();
    this.sessions.set(sessionId, { userId: fresh.id, active: true });
    return this.sessionAnswer(fresh, sessionId, method);
  }

  sessionAnswer(user, sessionId, method) {
    const { token, exp } = this.accessToken(user, sessionId, method);
    return {
      status: 200,
      body: {
        access_token: token,
        token_type: 'bearer',
        expires_in: this.settings.jwt_exp,
        expires_at: exp,
        refresh_token: this.newRefreshToken(sessionId),
        user: this.userJson(user),
      },
    };
  }

  endSession(sessionId) {
    const s = this.sessions.get(sessionId);
    if (s) s.active = false;
    for (const [token, rt] of this.refreshTokens) if (rt.sessionId === sessionId) this.refreshTokens.delete(token);
  }

  // The caller of a bearer-token request, or a failure answer.
  bearerUser(headers) {
    const m = /^Bearer (.+)$/i.exec(headers.authorization ?? '');
    if (!m) return { failure: fail(401, 'no_authorization', 'This endpoint requires a Bearer token') };
    const v = jwt.verify(m[1], this.secret);
    if (v.error) return { failure: fail(403, 'bad_jwt', `invalid JWT: unable to parse or verify signature, ${v.error}`) };
    return { claims: v.claims };
  }

  async sessionUser(headers) {
    const b = this.bearerUser(headers);
    if (b.failure) return b;
    const s = this.sessions.get(b.claims.session_id);
    if (!s || !s.active) {
      return { failure: fail(403, 'session_not_found', 'Session from session_id claim in JWT does not exist') };
    }
    const user = await this.userById(b.claims.sub);
    if (!user) return { failure: fail(403, 'user_not_found', 'User from sub claim in JWT does not exist') };
    return { user, claims: b.claims };
  }

  // ---- mail ----------------------------------------------------------------------

  // The refusal of a mail sent too soon after the last one of its kind to the
  // same address (the hosted service keeps one timer for confirmations, one
  // for sign-in codes and one for e-mail changes), or null after noting this
  // one.
  mailTooSoon(email, kind) {
    const timer = kind === 'magiclink' ? 'recovery' : kind;
    const key = `${timer}:${email.trim().toLowerCase()}`;
    const now = Date.now();
    const last = this.lastMail.get(key);
    const interval = this.settings.otp_interval * 1000;
    if (interval > 0 && last !== undefined && now - last < interval) {
      const wait = Math.ceil((interval - (now - last)) / 1000);
      return fail(429, 'over_email_send_rate_limit', `For security purposes, you can only request this after ${wait} seconds.`);
    }
    this.lastMail.set(key, now);
    return null;
  }

  // Mails a fresh 6-digit code; answers it with its expiry.
  mailCode(email, kind) {
    const key = email.trim().toLowerCase();
    const now = Date.now();
    const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    const subject = { signup: 'Confirm Your Signup', email_change: 'Confirm Email Change' }[kind] ?? 'Your Magic Link';
    this.mailbox.push({ to: key, kind, subject, code, sentAt: new Date(now).toISOString() });
    return { code, expiresAt: now + this.settings.otp_exp * 1000 };
  }

  sendCode(email, kind) {
    const limited = this.mailTooSoon(email, kind);
    if (limited) return limited;
    this.codes.set(email.trim().toLowerCase(), this.mailCode(email, kind));
    return null;
  }

  // ---- endpoints -----------------------------------------------------------------

  async signup(body) {
    if (this.settings.disable_signup) return fail(422, 'signup_disabled', 'Signups not allowed for this instance');
    const { email, password } = body ?? {};
    if (!validEmail(email)) return fail(400, 'validation_failed', 'Unable to validate email address: invalid format');
    if (typeof password !== 'string' || password.length < this.settings.min_password_length) {
      return fail(422, 'weak_password', `Password should be at least ${this.settings.min_password_length} characters.`,
        { weak_password: { reasons: ['length'] } });
    }
    const metadata = body.data && typeof body.data === 'object' ? body.data : {};
    let user = await this.userByEmail(email);
    if (user && user.email_confirmed_at) {
      if (this.settings.autoconfirm) return fail(422, 'user_already_exists', 'User already registered');
      return { status: 200, body: this.disguisedUser(email, metadata) };
    }
    if (user) {
      const r = await this.pool.query(
        `update auth.users set encrypted_password = $2, raw_user_meta_data = $3::jsonb, updated_at = now(),
                confirmation_sent_at = now(), email_confirmed_at = case when $4 then now() end
          where id = $1 returning *`,
        [user.id, hashPassword(password), JSON.stringify(metadata), this.settings.autoconfirm]);
      user = r.rows[0];
    } else {
      user = await this.createUser({ email, password, metadata, confirmed: this.settings.autoconfirm });
    }
    if (this.settings.autoconfirm) return this.startSession(user, 'password');
    const limited = this.sendCode(user.email, 'signup');
    if (limited) return limited;
    return { status: 200, body: this.userJson(user) };
  }

  async passwordGrant(body) {
    const { email, password } = body ?? {};
    if (typeof email !== 'string' || typeof password !== 'string') {
      return fail(400, 'validation_failed', 'missing email or phone');
    }
    const user = await this.userByEmail(email);
    if (!user || !passwordMatches(password, user.encrypted_password)) {
      return fail(400, 'invalid_credentials', 'Invalid login credentials');
    }
    if (!user.email_confirmed_at) return fail(400, 'email_not_confirmed', 'Email not confirmed');
    return this.startSession(user, 'password');
  }

  async otp(body) {
    const { email } = body ?? {};
    if (!validEmail(email)) return fail(400, 'validation_failed', 'Unable to validate email address: invalid format');
    let user = await this.userByEmail(email);
    if (!user) {
      if (body.create_user === false || this.settings.disable_signup) {
        return fail(422, 'otp_disabled', 'Signups not allowed for otp');
      }
      user = await this.createUser({ email, password: null, metadata: body.data ?? {}, confirmed: false });
    }
    const limited = this.sendCode(user.email, user.email_confirmed_at ? 'magiclink' : 'signup');
    if (limited) return limited;
    return { status: 200, body: {} };
  }

  async verify(body) {
    const { email, token, type } = body ?? {};
    if (!['email', 'signup', 'magiclink', 'recovery', 'invite', 'email_change'].includes(type)) {
      return fail(400, 'validation_failed', 'Verify requires a verification type');
    }
    if (typeof email !== 'string' || typeof token !== 'string') {
      return fail(400, 'validation_failed', 'Verify requires either a token or a token hash');
    }
    if (type === 'email_change') return this.verifyEmailChange(email, token);
    const key = email.trim().toLowerCase();
    const sent = this.codes.get(key);
    const user = await this.userByEmail(email);
    if (!user || !sent || sent.code !== token || Date.now() > sent.expiresAt) {
      return fail(403, 'otp_expired', 'Token has expired or is invalid');
    }
    this.codes.delete(key);
    const r = await this.pool.query(
      `update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
        where id = $1 returning *`, [user.id]);
    return this.startSession(r.rows[0], 'otp');
  }

  // One address of a pending e-mail change confirms it with its code; the
  // change takes effect once every address it waits for has confirmed.
  async verifyEmailChange(email, token) {
    const key = email.trim().toLowerCase();
    for (const [userId, change] of this.emailChanges) {
      const sent = change.codes.get(key);
      if (!sent || sent.code !== token || Date.now() > sent.expiresAt) continue;
      change.codes.delete(key);
      if (change.codes.size > 0) {
        return {
          status: 200,
          body: { code: 200, msg: 'Confirmation link accepted. Please proceed to confirm link sent to the other email' },
        };
      }
      this.emailChanges.delete(userId);
      if (await this.userByEmail(change.newEmail)) {
        return fail(422, 'email_exists', 'A user with this email address has already been registered');
      }
      const r = await this.pool.query(
        `update auth.users set email = $2, email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
          where id = $1 returning *`, [userId, change.newEmail]);
      if (!r.rows[0]) break;
      return this.startSession(r.rows[0], 'otp');
    }
    return fail(403, 'otp_expired', 'Token has expired or is invalid');
  }

  // Asks for an e-mail change: the address stays as it is until the change
  // is confirmed (verify type "email_change").
  async requestEmailChange(user, requested) {
    const newEmail = requested.trim().toLowerCase();
    if (newEmail === user.email) return null;
    if (await this.userByEmail(newEmail)) {
      return fail(422, 'email_exists', 'A user with this email address has already been registered');
    }
    const limited = this.mailTooSoon(user.email, 'email_change');
    if (limited) return limited;
    const codes = new Map([[newEmail, this.mailCode(newEmail, 'email_change')]]);
    if (this.settings.secure_email_change) codes.set(user.email, this.mailCode(user.email, 'email_change'));
    this.emailChanges.set(user.id, { newEmail, codes, sentAt: Date.now() });
    return null;
  }

  async refresh(body) {
    const token = body?.refresh_token;
    const rt = typeof token === 'string' ? this.refreshTokens.get(token) : undefined;
    const session = rt ? this.sessions.get(rt.sessionId) : undefined;
    if (!rt || !session || !session.active) {
      return fail(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    if (rt.used) {
      // A rotated token used again means it leaked: the whole session ends.
      this.endSession(rt.sessionId);
      return fail(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    }
    rt.used = true;
    const user = await this.userById(session.userId);
    if (!user) return fail(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    return this.sessionAnswer(user, rt.sessionId, 'token_refresh');
  }

  async pkceGrant(body) {
    const { auth_code: code, code_verifier: verifier } = body ?? {};
    const flow = typeof code === 'string' ? this.flows.get(code) : undefined;
    if (!flow) return fail(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
    this.flows.delete(code);
    if (Date.now() > flow.expiresAt) return fail(400, 'flow_state_expired', 'Flow state has expired');
    const challenge = typeof verifier === 'string'
      ? crypto.createHash('sha256').update(verifier).digest('base64url') : '';
    if (challenge !== flow.challenge) {
      return fail(400, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
    }
    const user = await this.userById(flow.userId);
    return this.startSession(user, 'oauth');
  }

  async authorize(query) {
    const provider = query.get('provider') ?? '';
    if (!this.settings.external[provider] || provider === 'email') {
      return fail(400, 'validation_failed', 'Unsupported provider: Provider is not enabled');
    }
    let redirect;
    try {
      redirect = new URL(query.get('redirect_to') ?? '');
    } catch {
      return fail(400, 'validation_failed', 'redirect_to is required');
    }
    if (redirect.protocol !== 'http:' || !['127.0.0.1', 'localhost', '[::1]'].includes(redirect.hostname)) {
      return fail(400, 'validation_failed', 'redirect_to is not in the allow list');
    }
    const challenge = query.get('code_challenge');
    const method = (query.get('code_challenge_method') ?? '').toLowerCase();
    if (!challenge || method !== 's256') {
      return fail(400, 'validation_failed', 'PKCE flow requires code_challenge and code_challenge_method s256');
    }
    // This stand-in is also the provider: it signs in whoever the test set up.
    const who = this.oauth[provider] ?? { email: `${provider}-user@example.test`, name: `Usuario de ${provider}` };
    if (who.error) {
      redirect.searchParams.set('error', who.error);
      if (who.error_description) redirect.searchParams.set('error_description', who.error_description);
      return { status: 302, headers: { Location: redirect.toString() }, body: null };
    }
    let user = await this.userByEmail(who.email);
    if (!user) {
      user = await this.createUser({
        email: who.email, password: null, confirmed: true, provider,
        metadata: { name: who.name, full_name: who.name, email: who.email, provider },
      });
    } else if (!user.email_confirmed_at) {
      const r = await this.pool.query(
        'update auth.users set email_confirmed_at = now() where id = $1 returning *', [user.id]);
      user = r.rows[0];
    }
    const code = crypto.randomUUID();
    this.flows.set(code, { challenge, userId: user.id, expiresAt: Date.now() + 300000 });
    redirect.searchParams.set('code', code);
    return { status: 302, headers: { Location: redirect.toString() }, body: null };
  }

  async updateUser(headers, body) {
    const who = await this.sessionUser(headers);
    if (who.failure) return who.failure;
    let { user } = who;
    const b = body ?? {};
    if (b.password !== undefined) {
      if (typeof b.password !== 'string' || b.password.length < this.settings.min_password_length) {
        return fail(422, 'weak_password', `Password should be at least ${this.settings.min_password_length} characters.`,
          { weak_password: { reasons: ['length'] } });
      }
      if (passwordMatches(b.password, user.encrypted_password)) {
        return fail(422, 'same_password', 'New password should be different from the old password.');
      }
      const r = await this.pool.query(
        'update auth.users set encrypted_password = $2, updated_at = now() where id = $1 returning *',
        [user.id, hashPassword(b.password)]);
      user = r.rows[0];
    }
    if (b.data && typeof b.data === 'object') {
      const r = await this.pool.query(
        `update auth.users set raw_user_meta_data = coalesce(raw_user_meta_data, '{}'::jsonb) || $2::jsonb,
                updated_at = now() where id = $1 returning *`, [user.id, JSON.stringify(b.data)]);
      user = r.rows[0];
    }
    if (typeof b.email === 'string') {
      if (!validEmail(b.email)) return fail(400, 'validation_failed', 'Unable to validate email address: invalid format');
      const refused = await this.requestEmailChange(user, b.email);
      if (refused) return refused;
    }
    return { status: 200, body: this.userJson(user) };
  }

  async getUser(headers) {
    const who = await this.sessionUser(headers);
    if (who.failure) return who.failure;
    return { status: 200, body: this.userJson(who.user) };
  }

  logout(headers, scope) {
    const b = this.bearerUser(headers);
    if (b.failure) return b.failure;
    const own = b.claims.session_id;
    const userId = b.claims.sub;
    for (const [id, s] of this.sessions) {
      if (s.userId !== userId || !s.active) continue;
      if (scope === 'global' || (scope === 'others' && id !== own) || ((scope ?? 'local') === 'local' && id === own)) {
        this.endSession(id);
      }
    }
    return { status: 204, body: null };
  }

  publicSettings() {
    return {
      status: 200,
      body: {
        external: { ...this.settings.external },
        disable_signup: this.settings.disable_signup,
        mailer_autoconfirm: this.settings.autoconfirm,
        phone_autoconfirm: false,
        sms_provider: '',
        saml_enabled: false,
      },
    };
  }

  // ---- administration with the service key -------------------------------------

  requireServiceRole(headers) {
    const b = this.bearerUser(headers);
    if (b.failure) return b.failure;
    if (b.claims.role !== 'service_role') return fail(403, 'not_admin', 'User not allowed');
    return null;
  }

  async adminCreateUser(headers, body) {
    const refused = this.requireServiceRole(headers);
    if (refused) return refused;
    const b = body ?? {};
    if (!validEmail(b.email)) return fail(400, 'validation_failed', 'Unable to validate email address: invalid format');
    if (await this.userByEmail(b.email)) {
      return fail(422, 'email_exists', 'A user with this email address has already been registered');
    }
    const user = await this.createUser({
      email: b.email, password: typeof b.password === 'string' ? b.password : null,
      metadata: b.user_metadata ?? {}, confirmed: Boolean(b.email_confirm),
    });
    return { status: 200, body: this.userJson(user) };
  }

  async adminListUsers(headers) {
    const refused = this.requireServiceRole(headers);
    if (refused) return refused;
    const r = await this.pool.query('select * from auth.users order by created_at, id');
    return { status: 200, body: { users: r.rows.map((u) => this.userJson(u)), aud: 'authenticated' } };
  }

  async adminUpdateUser(headers, id, body) {
    const refused = this.requireServiceRole(headers);
    if (refused) return refused;
    let user = await this.userById(id);
    if (!user) return fail(404, 'user_not_found', 'User not found');
    const b = body ?? {};
    if (typeof b.password === 'string') {
      const r = await this.pool.query(
        'update auth.users set encrypted_password = $2, updated_at = now() where id = $1 returning *',
        [id, hashPassword(b.password)]);
      user = r.rows[0];
    }
    if (b.email_confirm === true) {
      const r = await this.pool.query(
        'update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1 returning *', [id]);
      user = r.rows[0];
    }
    if (b.user_metadata && typeof b.user_metadata === 'object') {
      const r = await this.pool.query(
        `update auth.users set raw_user_meta_data = coalesce(raw_user_meta_data, '{}'::jsonb) || $2::jsonb
          where id = $1 returning *`, [id, JSON.stringify(b.user_metadata)]);
      user = r.rows[0];
    }
    return { status: 200, body: this.userJson(user) };
  }

  async adminDeleteUser(headers, id) {
    const refused = this.requireServiceRole(headers);
    if (refused) return refused;
    const r = await this.pool.query('delete from auth.users where id = $1', [id]);
    if (r.rowCount === 0) return fail(404, 'user_not_found', 'User not found');
    for (const [sid, s] of this.sessions) if (s.userId === id) this.endSession(sid);
    return { status: 200, body: {} };
  }

  // ---- routing -------------------------------------------------------------------

  async handle(method, path, query, headers, body) {
    const route = `${method} ${path}`;
    const grant = query.get('grant_type');
    switch (route) {
      case 'GET /auth/v1/health':
        return { status: 200, body: { version: 'v2-standin', name: 'GoTrue', description: 'GoTrue is a user registration and authentication API' } };
      case 'GET /auth/v1/settings':
        return this.publicSettings();
      case 'POST /auth/v1/signup':
        return this.signup(body);
      case 'POST /auth/v1/token':
        if (grant === 'password') return this.passwordGrant(body);
        if (grant === 'refresh_token') return this.refresh(body);
        if (grant === 'pkce') return this.pkceGrant(body);
        return fail(400, 'unsupported_grant_type', `unsupported_grant_type: ${grant ?? ''}`);
      case 'POST /auth/v1/otp':
        return this.otp(body);
      case 'POST /auth/v1/verify':
        return this.verify(body);
      case 'GET /auth/v1/authorize':
        return this.authorize(query);
      case 'GET /auth/v1/user':
        return this.getUser(headers);
      case 'PUT /auth/v1/user':
        return this.updateUser(headers, body);
      case 'POST /auth/v1/logout':
        return this.logout(headers, query.get('scope') ?? 'local');
      case 'POST /auth/v1/admin/users':
        return this.adminCreateUser(headers, body);
      case 'GET /auth/v1/admin/users':
        return this.adminListUsers(headers);
      default: {
        const m = /^(PUT|DELETE) \/auth\/v1\/admin\/users\/([0-9a-fA-F-]{36})$/.exec(route);
        if (m && m[1] === 'PUT') return this.adminUpdateUser(headers, m[2], body);
        if (m) return this.adminDeleteUser(headers, m[2]);
        return fail(404, 'not_found', 'Not Found');
      }
    }
  }
}

module.exports = { AuthService };
