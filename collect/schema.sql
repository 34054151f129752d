-- The plant's records, as m42collect stores them. Run by m42collect at every
-- connection to PostgreSQL: every statement leaves what exists alone.
-- Weights are numeric with the doser's decimals as sent ("25.30" stays 25.30);
-- a weight the console had none for is NULL. *_utc columns are moments
-- (timestamptz), *_local columns the line's wall-clock time as the console
-- showed it (timestamp, no zone).

-- One row per console outbox (a console's data.db) the collector has heard from.
CREATE TABLE IF NOT EXISTS m42_outbox (
    site        text        NOT NULL,               -- plant site, the topic's second level
    line        text        NOT NULL,               -- dosing line, the topic level after "dosing"
    outbox      text        NOT NULL,               -- the outbox id, made once per data.db
    acked_seq   bigint      NOT NULL DEFAULT 0,     -- every entry with seq <= this is taken: the ack (below held_seq)
    updated_utc timestamptz NOT NULL DEFAULT now(), -- when acked_seq last moved
    held_seq    bigint,                             -- lowest seq that came again with other contents: the ack stays below it
    PRIMARY KEY (site, line, outbox)
);

-- One row per outbox entry taken (stored, kept as rejected, or a batch stored
-- before under another seq): the ack moves up over them without a gap, and a
-- repeat is told from other contents under a seen (line, outbox, seq).
CREATE TABLE IF NOT EXISTS m42_received (
    site   text   NOT NULL,  -- as in m42_outbox
    line   text   NOT NULL,
    outbox text   NOT NULL,
    seq    bigint NOT NULL,  -- the entry's sequence number in its outbox
    digest bytea,            -- SHA-256 of the entry's type and record (NULL: taken by an older collector)
    PRIMARY KEY (site, line, outbox, seq)
);

-- One row per closed batch.
CREATE TABLE IF NOT EXISTS m42_batch (
    site        text        NOT NULL,               -- plant site
    line        text        NOT NULL,               -- dosing line
    uuid        text        NOT NULL,               -- the batch's id, made by the console
    number      integer     NOT NULL,               -- the batch number the operator saw
    line_name   text        NOT NULL,               -- the line's name in its own records and reports
    start_utc   timestamptz NOT NULL,               -- batch started
    start_local timestamp   NOT NULL,
    end_utc     timestamptz NOT NULL,               -- batch closed
    end_local   timestamp   NOT NULL,
    end_kind    text        NOT NULL,               -- done (every task dosed) or stopped (by the operator)
    outbox      text        NOT NULL,               -- the outbox entry it came in ...
    seq         bigint      NOT NULL,               -- ... and its sequence number
    stored_utc  timestamptz NOT NULL DEFAULT now(), -- when the collector stored it
    digest      bytea,                              -- as in m42_received (NULL: stored by an older collector)
    PRIMARY KEY (line, uuid)
);

-- One row per doser that took part in a batch.
CREATE TABLE IF NOT EXISTS m42_task (
    line            text    NOT NULL,  -- the batch's line and uuid
    batch_uuid      text    NOT NULL,
    doser           integer NOT NULL,  -- doser address on the line
    product         text    NOT NULL,  -- product name as the recipe had it
    unit            text    NOT NULL,  -- weight unit shown (кг, г, ...)
    decimals        integer,           -- the doser's decimals, every weight below has them (NULL: not known)
    lot             text    NOT NULL,  -- the product's lot, as typed ('' when none)
    task            numeric,           -- weight ordered for the batch
    done            numeric,           -- weight dispensed (sum of the counted doses)
    dose_weight     numeric,           -- weight of one dose
    plus_tolerance  numeric,           -- allowed excess of a dose
    minus_tolerance numeric,           -- allowed shortfall of a dose
    capacity        numeric,           -- the doser's largest dose
    PRIMARY KEY (line, batch_uuid, doser),
    FOREIGN KEY (line, batch_uuid) REFERENCES m42_batch (line, uuid)
);

-- One row per dose a doser made for a task.
CREATE TABLE IF NOT EXISTS m42_dose (
    line        text        NOT NULL,  -- the task's line, batch and doser
    batch_uuid  text        NOT NULL,
    doser       integer     NOT NULL,
    number      integer     NOT NULL,  -- 1, 2, ... within the task
    ordered     numeric,               -- weight asked for
    discharged  numeric,               -- weight discharged
    counted     text        NOT NULL,  -- where "discharged" came from: reply, net, hopper; none = not counted in done
    start_utc   timestamptz,           -- NULL when the console had no time
    start_local timestamp,
    end_utc     timestamptz,
    end_local   timestamp,
    target      numeric,               -- weight meant; ordered is it less the correction learnt (older consoles: = ordered)
    PRIMARY KEY (line, batch_uuid, doser, number),
    FOREIGN KEY (line, batch_uuid, doser) REFERENCES m42_task (line, batch_uuid, doser)
);

-- The consoles' journals: one row per event.
CREATE TABLE IF NOT EXISTS m42_event (
    site         text        NOT NULL,               -- plant site
    line         text        NOT NULL,               -- dosing line
    outbox       text        NOT NULL,               -- outbox entry it came in
    seq          bigint      NOT NULL,
    utc          timestamptz NOT NULL,               -- when it happened
    local        timestamp   NOT NULL,
    batch_uuid   text,                               -- the batch it belongs to, if any
    batch_number integer,
    doser        integer,                            -- the doser it concerns, if any
    kind         text        NOT NULL,               -- the journal's kind (alarm, ...)
    text         text        NOT NULL,               -- the journal line as the operator saw it
    stored_utc   timestamptz NOT NULL DEFAULT now(), -- when the collector stored it
    PRIMARY KEY (line, outbox, seq)
);

-- The consoles' audit trails: one row per audit row of a line's data.db, its
-- texts exactly as the console stored them (the hash covers them byte for
-- byte; utc_time::timestamptz reads a moment). A row that came again with
-- another hash under a seq already stored (a data.db rolled back or
-- rewritten) is kept beside the first, for the record, and flagged.
CREATE TABLE IF NOT EXISTS m42_audit (
    site        text        NOT NULL,               -- plant site
    line        text        NOT NULL,               -- dosing line: each line's trail is one chain
    seq         bigint      NOT NULL,               -- the row's number in its line's trail, 1, 2, ...
    hash        text        NOT NULL,               -- SHA-256 (hex) of prev_hash and the row's own content
    prev_hash   text        NOT NULL,               -- the hash of row seq - 1 ('' for row 1)
    utc_time    text        NOT NULL,               -- when, UTC ("...Z")
    local_time  text        NOT NULL,               -- when, the line's local time with its offset
    login       text        NOT NULL,               -- who ('' when the console had no users)
    full_name   text        NOT NULL,
    auth_login  text        NOT NULL,               -- the supervisor who authorised it ('' for none)
    auth_name   text        NOT NULL,
    line_name   text        NOT NULL,               -- the line's name in its own records
    action      text        NOT NULL,               -- the action's key (batchStart, signIn, userAdd, ...)
    object      text        NOT NULL,               -- doser, recipe, product, user or setting
    field       text        NOT NULL,
    old_value   text        NOT NULL,
    new_value   text        NOT NULL,
    reason      text        NOT NULL,
    id_butch    bigint      NOT NULL,               -- the batch number on its line; 0 for none
    batch_uuid  text,                               -- the batch's uuid, when it has one
    outbox      text        NOT NULL,               -- the outbox entry it first came in ...
    outbox_seq  bigint      NOT NULL,               -- ... and its sequence number
    stored_utc  timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (site, line, seq, hash)
);

-- Signatures on batch reports, each with the audit row it was written with;
-- one row per signature, whatever entries brought it.
CREATE TABLE IF NOT EXISTS m42_signature (
    site        text        NOT NULL,               -- plant site
    line        text        NOT NULL,               -- dosing line
    outbox      text        NOT NULL,               -- the outbox entry it first came in ...
    seq         bigint      NOT NULL,               -- ... and its sequence number
    batch_uuid  text,                               -- the signed batch (m42_batch.uuid)
    id_butch    bigint      NOT NULL,               -- its number on the line
    position    integer     NOT NULL,               -- 1, 2, ... in the order the report was signed
    login       text        NOT NULL,               -- the signer
    full_name   text        NOT NULL,
    meaning     text        NOT NULL,               -- Выполнил, Проверил, Утвердил
    utc_time    text        NOT NULL,               -- when, UTC
    local_time  text        NOT NULL,               -- when, the line's local time with its offset
    audit_seq   bigint      NOT NULL,               -- its row in m42_audit (same site and line)
    stored_utc  timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (site, line, audit_seq, id_butch, position, login, meaning, utc_time)
);

-- Where a line's audit trail does not verify, found as its rows arrived:
-- never corrected, never deleted by the collector.
CREATE TABLE IF NOT EXISTS m42_audit_break (
    id          bigserial   PRIMARY KEY,
    site        text        NOT NULL,
    line        text        NOT NULL,
    seq         bigint      NOT NULL,               -- the row that does not verify
    found_utc   timestamptz NOT NULL DEFAULT now(),
    why         text        NOT NULL,               -- in plain words
    outbox      text        NOT NULL,               -- the entry that showed it
    outbox_seq  bigint      NOT NULL
);

-- Messages the collector could not take, kept as they came for a person to read.
CREATE TABLE IF NOT EXISTS m42_rejected (
    id         bigserial   PRIMARY KEY,
    site       text        NOT NULL,               -- plant site
    line       text        NOT NULL,               -- the topic's line level
    topic      text        NOT NULL,               -- the whole topic
    payload    bytea       NOT NULL,               -- the payload (its first megabyte when larger); empty in a row
                                                   -- that counts the messages over the line's cap
    why        text        NOT NULL,               -- the reason, in plain words
    stored_utc timestamptz NOT NULL DEFAULT now(),
    outbox     text,                               -- the entry's outbox and seq, when they could be read
    seq        bigint,
    digest     bytea                               -- as in m42_received
);

-- A database made by an older collector gets the columns added since.
ALTER TABLE m42_outbox ADD COLUMN IF NOT EXISTS held_seq bigint;
ALTER TABLE m42_received ADD COLUMN IF NOT EXISTS digest bytea;
ALTER TABLE m42_batch ADD COLUMN IF NOT EXISTS digest bytea;
ALTER TABLE m42_rejected ADD COLUMN IF NOT EXISTS outbox text, ADD COLUMN IF NOT EXISTS seq bigint,
    ADD COLUMN IF NOT EXISTS digest bytea;
ALTER TABLE m42_dose ADD COLUMN IF NOT EXISTS target numeric;

-- A day's batches, where a lot went, a time span of the journal.
CREATE INDEX IF NOT EXISTS m42_batch_start_utc ON m42_batch (start_utc);
CREATE INDEX IF NOT EXISTS m42_task_lot ON m42_task (lot);
CREATE INDEX IF NOT EXISTS m42_event_utc ON m42_event (utc);
-- A line's rejected bytes, an entry's rejection seen before.
CREATE INDEX IF NOT EXISTS m42_rejected_entry ON m42_rejected (site, line, outbox, seq);
-- A line's trail in order, the breaks of a line.
CREATE INDEX IF NOT EXISTS m42_audit_line_seq ON m42_audit (site, line, seq);
CREATE INDEX IF NOT EXISTS m42_audit_break_line ON m42_audit_break (site, line, seq);

-- Each gap in a line's trail below its highest row: rows that have not (yet)
-- come. A gap that never closes is a row deleted before it was sent.
CREATE OR REPLACE VIEW m42_audit_gap AS
SELECT a.site, a.line, a.seq + 1 AS first_missing,
       (SELECT min(b.seq) FROM m42_audit b WHERE b.site = a.site AND b.line = a.line AND b.seq > a.seq) - 1
           AS last_missing
FROM (SELECT DISTINCT site, line, seq FROM m42_audit
      UNION SELECT DISTINCT site, line, 0 FROM m42_audit) a
WHERE NOT EXISTS (SELECT 1 FROM m42_audit n WHERE n.site = a.site AND n.line = a.line AND n.seq = a.seq + 1)
  AND EXISTS (SELECT 1 FROM m42_audit h WHERE h.site = a.site AND h.line = a.line AND h.seq > a.seq + 1);
