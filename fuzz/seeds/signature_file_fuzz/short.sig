TQ==
