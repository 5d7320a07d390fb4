-- A small shop to explore in Dunmarrow: customers, products, orders and
-- their lines. Every row is generated here with recursive CTEs, so the file
-- stays small and the database is the same on every machine.
-- Build it with scripts/make-demo-db.sh (SQLite 3).

PRAGMA foreign_keys = ON;

DROP TABLE IF EXISTS order_items;
DROP TABLE IF EXISTS orders;
DROP TABLE IF EXISTS products;
DROP TABLE IF EXISTS categories;
DROP TABLE IF EXISTS customers;

CREATE TABLE customers (
  id         INTEGER PRIMARY KEY,
  name       TEXT NOT NULL,
  email      TEXT NOT NULL UNIQUE,
  city       TEXT NOT NULL,
  joined_on  TEXT NOT NULL,
  vip        INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE categories (
  id    INTEGER PRIMARY KEY,
  name  TEXT NOT NULL UNIQUE
);

CREATE TABLE products (
  id           INTEGER PRIMARY KEY,
  category_id  INTEGER NOT NULL REFERENCES categories(id),
  name         TEXT NOT NULL,
  price        REAL NOT NULL,
  discontinued INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE orders (
  id           INTEGER PRIMARY KEY,
  customer_id  INTEGER NOT NULL REFERENCES customers(id),
  ordered_at   TEXT NOT NULL,
  status       TEXT NOT NULL,
  note         TEXT
);

CREATE TABLE order_items (
  order_id    INTEGER NOT NULL REFERENCES orders(id),
  line_no     INTEGER NOT NULL,
  product_id  INTEGER NOT NULL REFERENCES products(id),
  quantity    INTEGER NOT NULL,
  unit_price  REAL NOT NULL,
  PRIMARY KEY (order_id, line_no)
);

INSERT INTO categories (id, name) VALUES
  (1, 'Books'), (2, 'Garden'), (3, 'Kitchen'), (4, 'Music'), (5, 'Outdoor'), (6, 'Toys');

-- 500 customers with names built from two short lists.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO customers (id, name, email, city, joined_on, vip)
SELECT
  i,
  trim(substr('Ada  Ben  Cleo Dan  Eve  Finn Gus  Hana Ivo  Jude ', 1 + 5 * (i % 10), 5)) || ' ' ||
    trim(substr('Marsh  Brook  Hollow Fenwick Tarn   Ashby  ', 1 + 7 * (i % 6), 7)),
  'customer' || i || '@example.com',
  trim(substr('Lisbon Oslo   Porto  Bergen Tallinn', 1 + 7 * (i % 5), 7)),
  date('2021-01-01', '+' || (i * 2) || ' days'),
  CASE WHEN i % 17 = 0 THEN 1 ELSE 0 END
FROM n;

-- 120 products across the six categories.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
INSERT INTO products (id, category_id, name, price, discontinued)
SELECT
  i,
  1 + (i % 6),
  trim(substr('Classic Compact Deluxe  Eco     Mini    Pro     ', 1 + 8 * (i % 6), 8)) || ' ' ||
    trim(substr('Lamp  Mug   Kite  Rake  Novel Drum  Tent  Puzzle', 1 + 6 * (i % 8), 6)) || ' #' || i,
  round(2.5 + (i * 37 % 200) + (i % 4) * 0.25, 2),
  CASE WHEN i % 23 = 0 THEN 1 ELSE 0 END
FROM n;

-- 3,000 orders spread over three years.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO orders (id, customer_id, ordered_at, status, note)
SELECT
  i,
  1 + (i * 7919 % 500),
  datetime('2022-01-01 08:00:00', '+' || (i * 8) || ' hours', '+' || (i * 13 % 60) || ' minutes'),
  CASE
    WHEN i % 29 = 0 THEN 'cancelled'
    WHEN i > 2900 THEN 'open'
    WHEN i % 5 = 0 THEN 'shipped'
    ELSE 'delivered'
  END,
  CASE WHEN i % 11 = 0 THEN 'gift wrap, please' END
FROM n;

-- One to four lines per order (about 7,500 lines).
WITH RECURSIVE n(o, l) AS (
  SELECT 1, 1
  UNION ALL
  SELECT CASE WHEN l >= 1 + (o % 4) THEN o + 1 ELSE o END,
         CASE WHEN l >= 1 + (o % 4) THEN 1 ELSE l + 1 END
  FROM n WHERE o < 3000 OR l < 1 + (o % 4)
)
INSERT INTO order_items (order_id, line_no, product_id, quantity, unit_price)
SELECT o, l, p.id, 1 + ((o + l) % 5), p.price
FROM n JOIN products p ON p.id = 1 + ((o * 31 + l * 17) % 120);

CREATE INDEX orders_by_customer ON orders(customer_id);
CREATE INDEX items_by_product ON order_items(product_id);

CREATE VIEW order_totals AS
SELECT o.id AS order_id, c.name AS customer, o.ordered_at, o.status,
       round(sum(i.quantity * i.unit_price), 2) AS total
FROM orders o
JOIN customers c ON c.id = o.customer_id
JOIN order_items i ON i.order_id = o.id
GROUP BY o.id;
