-- Rows an old file carries: a conversation from before the message tree, step rows, legacy history.
INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 'Old', '2024-01-01', '2024-01-01');
INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
  ('a', 'c1', 'user', ' hello ', '2024-01-01T10:00:00Z'),
  ('c', 'c1', 'assistant', 'reply', '2024-01-01T10:05:00Z'),
  ('b', 'c1', 'user', 'hello', '2024-01-01T10:05:00Z');
INSERT INTO prompt_history (id, content, created_at) VALUES ('h1', 'legacy one', '2024-01-01'),
  ('h2', 'legacy two', '2024-01-02');
