-- The demo's target database (SQLite): suppliers, goods with their
-- categories, a price list filled line by line with the goods, and a log
-- the profile's SQL writes to before and after the import.
PRAGMA foreign_keys = ON;

create table supplier (
  id          integer primary key,          -- assigned by the database
  code        varchar(10) not null unique,
  name        varchar(60) not null,
  py          varchar(30),                  -- pinyin initials of the name
  contact     varchar(20),
  phone       varchar(20),
  city        varchar(20),
  active      char(1) not null default 'T',
  created_at  datetime
);

create table category (
  id    integer primary key,
  code  varchar(10),
  name  varchar(20) not null unique,
  py    varchar(10)
);

create table goods (
  sku          varchar(10) primary key,
  barcode      varchar(20),
  name         varchar(60) not null,
  py           varchar(30),
  category_id  integer references category(id) on delete set null,
  spec         varchar(30),
  unit         varchar(8) not null,
  price        numeric(10, 2),
  cost         numeric(10, 2),
  supplier_id  integer references supplier(id) on delete set null,
  origin       varchar(30)
);

create table goods_price (
  sku         varchar(10) not null references goods(sku) on delete cascade,
  price       numeric(10, 2),
  valid_from  date,
  valid_to    datetime
);

-- The columns that point at other tables are indexed, as in any real
-- schema: emptying or changing the rows they point at looks them up.
create index goods_category on goods (category_id);
create index goods_supplier on goods (supplier_id);
create index goods_price_sku on goods_price (sku);

create table import_log (
  id     integer primary key,
  event  varchar(40),
  at     datetime
);
