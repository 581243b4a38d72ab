CREATE TABLE inventory (
  id INTEGER PRIMARY KEY,
  item TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  price NUMERIC NOT NULL
)
go
INSERT INTO inventory (id, item, quantity, price) VALUES
  (1, 'hex bolt M8', 120, 0.15),
  (2, 'washer M8', 400, 0.02),
  (3, 'wing nut M8', 35, 0.40),
  (4, 'threaded rod M8 1 m', 12, 3.20)
go
UPDATE inventory SET quantity = 0 WHERE item = 'discontinued part'
go
UPDATE inventory SET price = price * 1.10 WHERE quantity < 50
